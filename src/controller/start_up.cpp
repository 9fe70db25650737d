/*
 * Builds the app from the bottom up: each object takes references to ones made before it, so the
 * order of the steps matters. Secrets comes first because the store and the controller use it, and
 * the store and forum client must be installed before the savers and alerts that fetch them
 * through shared().
 */
#include "controller/start_up.hpp"

namespace tolvane {

std::unique_ptr<App> startUp(AppPorts ports) {
    auto app = std::make_unique<App>();
    app->secrets = std::make_unique<Secrets>(ports.secretStore);

    Store::installShared(std::make_unique<Store>(*app->secrets, ports.loop, ports.dataDirectory));
    Forum::installShared(std::make_unique<Forum>(ports.transport, ports.cookies));
    Saver::installShared(std::make_unique<Saver>(Forum::shared(), Store::shared(), ports.loop));
    Alerts::installShared(
        std::make_unique<Alerts>(Forum::shared(), ports.notifier, ports.defaults, ports.loop));
    CourseSaver::installShared(
        std::make_unique<CourseSaver>(Forum::shared(), Store::shared(), ports.loop));

    app->controller = std::make_shared<AppDelegate>(AppDelegate::Deps{
        ports.loop, ports.ui, ports.websiteData, ports.browser, ports.monitor, *app->secrets,
        ports.defaults, Store::shared(), Forum::shared(), Saver::shared(), Alerts::shared(),
        CourseSaver::shared(), ports.notifier, ports.autostart, std::move(ports.dates),
        std::move(ports.firstSection), ports.startHidden});
    // Attached only once the controller is fully built and owned by the shared pointer.
    app->controller->attach();
    return app;
}

} // namespace tolvane
