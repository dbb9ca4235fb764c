#include "screens/products/catalogue_deps.h"

#include "app_context.h"
#include "core/session_caches.h"
#include "services/main_db.h"

namespace kelvora::app {

std::optional<qint64> CatalogueDeps::licenseNumber() const { return MainDB(configs).licenseNumber(); }

CatalogueDeps catalogueDepsFrom(AppContext& context, RemoteImageCache* images) {
    CatalogueDeps deps{context.server(), context.caches().cache(), context.auth(), *context.boxes().configs,
                       *context.boxes().main};
    deps.mainController = &context.mainController();
    deps.images = images;
    try {
        deps.fileDialogs = &context.platform().fileDialogs();
    } catch (const std::exception&) {
        deps.fileDialogs = nullptr;  // the import dialog then cannot pick a file
    }
    try {
        deps.urlOpener = &context.platform().urlOpener();
    } catch (const std::exception&) {
        deps.urlOpener = nullptr;
    }
    return deps;
}

}  // namespace kelvora::app
