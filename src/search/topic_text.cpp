/*
 * Pulls the posts out of a saved topic's JSON in one streaming pass. savedPosts feeds the text to
 * a Boost.JSON basic_parser, whose handler PostsReader keeps a stack of the open containers with
 * the key or index reached in each. Each value goes through begin, which judges it by depth and
 * keys, and then ended, which moves an enclosing array on; for an object or array the two run at
 * its start and its close. The string callbacks copy wanted texts straight into the last post, and
 * take hands the list over once the parse has succeeded.
 */
#include "search/topic_text.hpp"
#include "support/json_number.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cmath>

namespace tolvane::search {

namespace {

namespace bj = boost::json;

// Nesting deeper than this is refused, as the app's own parser refuses it.
constexpr std::size_t maxDepth = 512;

// Follows where each value stands (post_stream / posts / N / field) and keeps
// the posts' fields; everything else is passed over.
class PostsReader {
public:
    // The parser requires these four limits of its handler; the largest size_t sets no bound of
    // its own.
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);

    PostsReader() { open_.reserve(16); }

    bool rootIsObject() const { return rootIsObject_; }
    std::vector<SavedPost> take() {
        // One element that is not an object spoils the whole list, so the posts gathered around it
        // are dropped too.
        if (!postsValid_)
            return {};
        return std::move(posts_);
    }

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }

    bool on_object_begin(bj::error_code&) {
        // Runs before the push, so that begin sees the depth at which the object stands, not the
        // depth inside it.
        begin(Kind::object);
        open_.push_back({false, {}, 0});
        return true;
    }
    bool on_object_end(std::size_t, bj::error_code&) {
        // Popped first, so that ended advances the array holding this object.
        open_.pop_back();
        ended();
        return true;
    }
    bool on_array_begin(bj::error_code&) {
        begin(Kind::array);
        open_.push_back({true, {}, 0});
        return true;
    }
    bool on_array_end(std::size_t, bj::error_code&) {
        open_.pop_back();
        ended();
        return true;
    }
    bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
        key_.append(s.data(), s.size());
        return true;
    }
    bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
        key_.append(s.data(), s.size());
        open_.back().key = std::move(key_);
        // A moved-from string has an unspecified value, so it is emptied before the next key is
        // gathered.
        key_.clear();
        return true;
    }
    bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
        // The target is looked up and emptied once, at the first piece, and later pieces append.
        // Emptying it lets a repeated key replace the earlier text.
        if (!stringStarted_) {
            stringStarted_ = true;
            target_ = field();
            if (target_)
                target_->clear();
        }
        if (target_)
            target_->append(s.data(), s.size());
        return true;
    }
    bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
        if (!stringStarted_)
            target_ = field();
        if (target_) {
            if (!stringStarted_)
                target_->clear();
            target_->append(s.data(), s.size());
        }
        stringStarted_ = false;
        target_ = nullptr;
        // For "name", "username" and "cooked" a string changes nothing here, so the text just
        // stored stays; for "post_number" it puts the number back to the post's place.
        begin(Kind::string);
        ended();
        return true;
    }
    bool on_number_part(bj::string_view s, bj::error_code&) {
        number_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, bj::string_view, bj::error_code&) {
        // The value comes converted, so the gathered digits are dropped; left there, they would
        // run into the text of the next double.
        number_.clear();
        integer(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
        number_.clear();
        // A larger value does not fit SavedPost::number and is treated as no integer, which leaves
        // the post numbered by its place.
        if (u <= std::uint64_t(INT64_MAX))
            integer(std::int64_t(u));
        else
            scalar();
        return true;
    }
    // As the app's readers take numbers: an integral value in range counts.
    bool on_double(double, bj::string_view s, bj::error_code& ec) {
        std::string text = std::move(number_);
        number_.clear();
        text.append(s.data(), s.size());
        double value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars gives this error both for too large and for too small: 1e400 ends the whole
        // parse with an error, while 1e-400 goes on as 0.
        if (error == std::errc::result_out_of_range) {
            if (json::overflows(text)) {
                ec = bj::error::exponent_overflow;
                return false;
            }
            value = 0; // too small: a zero, as the app's parser reads it
            error = std::errc();
        }
        // So 3.0 counts as the integer 3 and 2.5 does not. The upper bound is exclusive because
        // 2^63 is a double but no int64, and converting it would be undefined.
        if (error == std::errc() && std::isfinite(value) && value == std::trunc(value) &&
            value >= -9223372036854775808.0 && value < 9223372036854775808.0)
            integer(std::int64_t(value));
        else
            scalar();
        return true;
    }
    bool on_bool(bool, bj::error_code&) {
        scalar();
        return true;
    }
    bool on_null(bj::error_code&) {
        scalar();
        return true;
    }
    // Required by the parser's handler interface; comments are off in the default parse options.
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }

private:
    enum class Kind { object, array, string, integer, other };
    struct Open {
        bool isArray;
        std::string key;
        std::size_t index;
    };

    // The value now beginning: where it stands decides what it means.
    bool at(std::size_t depth) const { return open_.size() == depth; }
    bool keyIs(std::size_t level, std::string_view key) const {
        return !open_[level].isArray && open_[level].key == key;
    }
    bool inPostStream() const { return open_.size() >= 1 && keyIs(0, "post_stream"); }
    bool inPosts() const { return open_.size() >= 2 && inPostStream() && keyIs(1, "posts"); }

    // The depth is the number of open containers around the value: 0 the root, 1 a member of the
    // root, 2 a member of "post_stream", 3 an element of "posts", 4 a field of a post. Must run
    // before the value's own container is pushed and before ended moves the index.
    void begin(Kind kind) {
        if (at(0)) {
            rootIsObject_ = kind == Kind::object;
        } else if (at(1) && inPostStream()) {
            // A repeated key replaces the earlier value, as in the app's trees.
            posts_.clear();
            postsValid_ = false;
        } else if (at(2) && inPosts()) {
            posts_.clear();
            postsValid_ = kind == Kind::array;
        } else if (at(3) && inPosts() && open_[2].isArray) {
            // Elements that are not objects add no post, so from then on index + 1 no longer
            // equals posts_.size() and the fields of later posts are skipped. The first post, at
            // index 0, starts out as number 1.
            if (kind != Kind::object)
                postsValid_ = false;
            else
                posts_.push_back(SavedPost{std::int64_t(open_[2].index) + 1, {}, {}, {}});
        } else if (at(4) && inPosts() && open_[2].isArray && !posts_.empty() &&
                   open_[2].index + 1 == posts_.size()) {
            // A field of another kind than expected reads as absent.
            auto& post = posts_.back();
            const auto& key = open_[3].key;
            if (key == "post_number") {
                if (kind != Kind::integer)
                    post.number = std::int64_t(open_[2].index) + 1;
            } else if (kind != Kind::string) {
                if (key == "name")
                    post.name.clear();
                else if (key == "username")
                    post.username.clear();
                else if (key == "cooked")
                    post.cooked.clear();
            }
        }
    }
    // A value has ended: the next element of an array comes next.
    void ended() {
        if (!open_.empty() && open_.back().isArray)
            ++open_.back().index;
    }
    void scalar() {
        begin(Kind::other);
        ended();
    }
    void integer(std::int64_t value) {
        begin(Kind::integer);
        // The size check ties the field to the element being read: at index 2 there must be three
        // posts.
        if (at(4) && inPosts() && open_[2].isArray && !posts_.empty() &&
            open_[2].index + 1 == posts_.size() && keyIs(3, "post_number"))
            posts_.back().number = value;
        ended();
    }
    // The field a string now beginning fills, if any.
    std::string* field() {
        // Null for strings elsewhere in the document, which are then parsed but not stored.
        if (!(at(4) && inPosts() && open_[2].isArray && !posts_.empty() &&
              open_[2].index + 1 == posts_.size() && !open_[3].isArray))
            return nullptr;
        auto& post = posts_.back();
        const auto& key = open_[3].key;
        if (key == "name")
            return &post.name;
        if (key == "username")
            return &post.username;
        if (key == "cooked")
            return &post.cooked;
        return nullptr;
    }

    // The open containers, outermost first; key serves objects and index serves arrays.
    std::vector<Open> open_;
    std::string key_, number_;
    // Tells a string whose pieces have begun from a new one; target_ cannot, being null also for
    // unwanted strings.
    bool stringStarted_ = false;
    // Points into posts_.back() and is held only while one string is read, when no post can be
    // added and move it.
    std::string* target_ = nullptr;
    bool rootIsObject_ = false;
    bool postsValid_ = false;
    std::vector<SavedPost> posts_;
};

} // namespace

std::optional<std::vector<SavedPost>> savedPosts(std::string_view json) {
    constexpr std::string_view byteOrderMark = "\xef\xbb\xbf";
    if (json.starts_with(byteOrderMark))
        json.remove_prefix(byteOrderMark.size());
    bj::parse_options options;
    options.max_depth = maxDepth;
    bj::basic_parser<PostsReader> parser(options);
    bj::error_code ec;
    const std::size_t used = parser.write_some(false, json.data(), json.size(), ec);
    // False above marks the input as complete, so a document cut short gives an error. Text left
    // over after the root value is refused as well.
    if (ec || !parser.done() || used != json.size() || !parser.handler().rootIsObject())
        return std::nullopt;
    return parser.handler().take();
}

} // namespace tolvane::search
