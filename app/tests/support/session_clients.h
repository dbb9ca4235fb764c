#pragma once

// A rig's sign-in client and local server client, wired as the app wires them: the tokens kept in
// the main box, the sign-in client against the server, and the server client (straight or through
// a proxy) refreshing its session through the sign-in client.

#include <memory>

#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/net/server_client.h"

namespace kelvora::app::test {

inline void wireSessionClients(Box& main, const QString& authOrigin, ServerClientSettings client,
                               std::unique_ptr<HiveTokenStore>& tokens, std::unique_ptr<AuthRepository>& auth,
                               std::unique_ptr<POSServerService>& server) {
    tokens = std::make_unique<HiveTokenStore>(&main);
    AuthSettings settings;
    settings.origin = authOrigin;
    auth = std::make_unique<AuthRepository>(*tokens, main, settings);
    server = std::make_unique<POSServerService>(std::move(client));
    server->setAuthHooks(auth->serverHooks());
}

}  // namespace kelvora::app::test
