#pragma once
#include "forum/forum.hpp"
#include "storage/store.hpp"
#include "support/event_loop.hpp"
#include "support/shared.hpp"
#include "support/task.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace tolvane {

// Copies forum topics into the offline store: the topic's own JSON completed
// with the posts its first answer left out, indexed by title, post count and
// category name.
//
// Operations run on the loop and interleave only while one waits for the
// network or a pause. All requests of one topic, and of one pass, go out one
// after another.
class Saver : public SharedInstance<Saver> {
public:
    static constexpr std::size_t batchSize = 20;
    static constexpr std::size_t maxMissingPosts = 180;
    static constexpr double topicPause = 0.4; // seconds between topics of a pass

    Saver(Forum& forum, Store& store, EventLoop& loop)
        : forum_(forum), store_(store), loop_(loop) {}

    // Saves one topic; true when the store wrote it. A topic saved recently
    // is left alone, without a request, unless `force`; so is every topic
    // while the store cannot write.
    Task<bool> saveTopic(std::int64_t id, bool force);
    // One pass over the newest topics; the number saved. A pass that starts
    // while another runs does nothing and gives 0.
    Task<int> saveLatest();
    // Loads the forum's category names once; a failure leaves them to the next topic.
    Task<void> loadGroups();

    bool running() const { return running_; }
    const std::map<std::int64_t, std::string>& groups() const { return groups_; }

private:
    Task<int> pass();

    Forum& forum_;
    Store& store_;
    EventLoop& loop_;
    bool running_ = false;
    std::map<std::int64_t, std::string> groups_;
};

} // namespace tolvane
