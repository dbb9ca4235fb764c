#pragma once

// A review program's sign-in: the tokens kept in its main box, the sign-in client against
// `authOrigin` and the server client (at `serverOrigin`, by default the same origin) refreshing its
// session through it, as the app wires them. The program signs in with `auth->login` when it needs to.

#include <memory>

#include "support/session_clients.h"

namespace kelvora::app::test {

struct ReviewSession {
    ReviewSession(Box& main, const QString& authOrigin, const QString& serverOrigin = {}) {
        wireSessionClients(main, authOrigin, ServerClientSettings{serverOrigin.isEmpty() ? authOrigin : serverOrigin}, tokens,
                           auth, server);
    }

    std::unique_ptr<HiveTokenStore> tokens;
    std::unique_ptr<AuthRepository> auth;
    std::unique_ptr<POSServerService> server;
};

}  // namespace kelvora::app::test
