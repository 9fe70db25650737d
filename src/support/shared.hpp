#pragma once
#include <memory>
#include <stdexcept>

namespace tolvane {

// The app-wide instance of T, made by the app's start-up code from the real
// platform objects and installed here. Tests make their own instances instead.
template <class T> class SharedInstance {
public:
    static T& shared() {
        if (!slot())
            throw std::logic_error("shared instance used before start-up installed it");
        return *slot();
    }
    static void installShared(std::unique_ptr<T> instance) { slot() = std::move(instance); }
    // The installed instance, or null before start-up installed one.
    static T* installed() { return slot().get(); }

private:
    static std::unique_ptr<T>& slot() {
        static std::unique_ptr<T> instance;
        return instance;
    }
};

} // namespace tolvane
