#pragma once
#include "platform/web_view.hpp"

#include <deque>
#include <string>
#include <vector>

namespace tolvane::testing {

// A web view that records what the app asks of it and lets the test play the
// page's part: navigations to judge, finished and failed loads, title and
// address changes, script dialogs, and scripted answers to runScript.
class RecordingWebView final : public WebView {
public:
    void setDelegate(std::weak_ptr<WebViewDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }

    // Starts a load: the address is the new one and the view is loading until
    // the test calls finishLoad or failLoad.
    void load(const std::string& address) override {
        loads.push_back(address);
        current = address;
        loading = true;
    }
    void reload() override { ++reloads; }
    void stopLoading() override {
        ++stops;
        loading = false;
    }
    std::optional<std::string> address() const override { return current; }
    bool isLoading() const override { return loading; }
    std::string title() const override { return pageTitle; }
    bool canGoBack() const override { return backPossible; }
    bool canGoForward() const override { return forwardPossible; }
    void goBack() override { ++backs; }
    void goForward() override { ++forwards; }
    double zoom() const override { return pageZoom; }
    void setZoom(double zoom) override { pageZoom = zoom; }

    // Answers in order from `scriptAnswers`; an absent answer, or none left,
    // fails with ScriptError.
    Task<Json> runScript(std::string script) override {
        scripts.push_back(std::move(script));
        if (scriptAnswers.empty())
            throw ScriptError("no answer scripted");
        auto answer = std::move(scriptAnswers.front());
        scriptAnswers.pop_front();
        if (!answer)
            throw ScriptError("the script failed");
        co_return *answer;
    }

    // The page's side, each calling the delegate as the platform would.
    NavigationDecision navigate(const NavigationAction& action) {
        auto d = delegate_.lock();
        return d ? d->decideNavigation(*this, action) : NavigationDecision::allow;
    }
    void askNewWindow(const NewWindowRequest& request) {
        if (auto d = delegate_.lock())
            d->newWindowRequested(*this, request);
    }
    // The load under way (or a page at `address`) finished.
    void finishLoad(std::optional<std::string> address = std::nullopt) {
        if (address)
            current = std::move(address);
        loading = false;
        if (auto d = delegate_.lock())
            d->loadFinished(*this);
    }
    void failLoad(LoadFailureKind kind, bool provisional = true) {
        loading = false;
        if (auto d = delegate_.lock())
            d->loadFailed(*this, LoadFailure{kind, provisional, current, "test failure"});
    }
    void changeTitle(std::string title) {
        pageTitle = std::move(title);
        if (auto d = delegate_.lock())
            d->titleChanged(*this);
    }
    // The page moved by itself (a link inside the page, history) to `address`.
    void changeAddress(std::string address) {
        current = std::move(address);
        if (auto d = delegate_.lock())
            d->addressChanged(*this);
    }
    void pageAlert(std::string message, std::function<void()> done) {
        if (auto d = delegate_.lock())
            d->scriptAlert(*this, std::move(message), std::move(done));
    }
    void pageConfirm(std::string message, std::function<void(bool)> reply) {
        if (auto d = delegate_.lock())
            d->scriptConfirm(*this, std::move(message), std::move(reply));
    }
    void pageFileChooser(bool multiple,
                         std::function<void(std::optional<std::vector<std::string>>)> reply) {
        if (auto d = delegate_.lock())
            d->fileChooser(*this, FileChooserRequest{multiple}, std::move(reply));
    }
    bool hasDelegate() const { return !delegate_.expired(); }

    std::optional<std::string> current;
    bool loading = false;
    std::string pageTitle;
    bool backPossible = false;
    bool forwardPossible = false;
    double pageZoom = 1.0;
    std::deque<std::optional<Json>> scriptAnswers;

    std::vector<std::string> loads;
    std::vector<std::string> scripts;
    int reloads = 0;
    int stops = 0;
    int backs = 0;
    int forwards = 0;

private:
    std::weak_ptr<WebViewDelegate> delegate_;
};

} // namespace tolvane::testing
