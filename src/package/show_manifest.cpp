/*
 * Turns the bytes of show.json into a ShowManifest. The bytes are first parsed into one JSON
 * document; Readers then walk it from the top, each step down giving a child Reader with a longer
 * path, and the record functions fill their structs from the leaf values. The Readers share that
 * document by reference, so it has to stay alive and unchanged during the walk. The first failure
 * throws a ManifestDecodeError, so no partly filled manifest is returned. Apart from the
 * destination names, only JSON shape and integer size are checked: frame numbers, rates and the
 * schema number are stored as found.
 */
#include "package/show_manifest.h"

#include "base/ui_text.h"

#include <nlohmann/json.hpp>

namespace lumetra {

using nlohmann::json;

ManifestDecodeError::ManifestDecodeError(const std::string& description)
    : std::runtime_error(description) {}

namespace {

// The JSON type names a person reads in decoding messages.
std::string typeName(const json& value, bool english) {
    switch (value.type()) {
    case json::value_t::null: return english ? "null" : "null";
    case json::value_t::boolean: return english ? "a boolean" : "布林值";
    case json::value_t::string: return english ? "a string" : "字串";
    case json::value_t::number_float: return english ? "a number with a fraction" : "小數";
    // The parser stores non-negative integers as unsigned and negative ones as signed; both read
    // as the same type in a message.
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return english ? "an integer" : "整數";
    case json::value_t::object: return english ? "an object" : "物件";
    case json::value_t::array: return english ? "an array" : "陣列";
    default: return english ? "an unknown value" : "未知的值";
    }
}

// Being noreturn lets value-returning callers such as destination end with a call to it.
[[noreturn]] void fail(const std::string& zh, const std::string& en) {
    throw ManifestDecodeError(uiText("無法解讀「show.json」：" + zh, "Could not decode \"show.json\": " + en));
}

// Walks one JSON value while remembering where it is ("setlist[2].entry.id"),
// so that a failure names the exact place.
class Reader {
public:
    Reader(const json& value, std::string where) : value_(value), where_(std::move(where)) {}

    // Under "setlist[2]", key("entry") gives a Reader at "setlist[2].entry"; at the top level the
    // path is the bare name. A key holding null counts as present here and fails at the type check
    // of whichever accessor is called next.
    [[nodiscard]] Reader key(const char* name) const {
        requireType(json::value_t::object, "物件", "an object");
        const std::string place = where_.empty() ? name : where_ + "." + name;
        const auto found = value_.find(name);
        if (found == value_.end()) {
            // The place named is the object that lacks the key, not the path the key would have
            // had.
            fail(placeZh(where_) + "缺少鍵「" + name + "」。",
                 placeEn(where_) + "the key \"" + name + "\" is missing.");
        }
        return Reader(*found, place);
    }

    [[nodiscard]] std::string text() const {
        requireType(json::value_t::string, "字串", "a string");
        return value_.get<std::string>();
    }

    // Accepts only numbers the parser stored as integers, so 48000.0 is refused although its value
    // is whole.
    [[nodiscard]] int64_t integer() const {
        // is_number_integer is also true for unsigned values, which need the range check below
        // before the cast.
        if (value_.is_number_integer() && !value_.is_number_unsigned()) {
            return value_.get<int64_t>();
        }
        if (value_.is_number_unsigned()) {
            const auto unsignedValue = value_.get<uint64_t>();
            // 9223372036854775807 passes; 9223372036854775808 fails instead of wrapping to a
            // negative number.
            if (unsignedValue <= uint64_t(INT64_MAX)) {
                return int64_t(unsignedValue);
            }
            fail(placeZh(where_) + "整數超出64位元範圍。",
                 placeEn(where_) + "the integer does not fit in 64 bits.");
        }
        wrongType("整數", "an integer");
    }

    template <typename Each>
    void forEachElement(Each&& each) const {
        // An empty array passes and makes no calls. Indices in the path count from zero, so the
        // third song is "setlist[2]".
        requireType(json::value_t::array, "陣列", "an array");
        for (size_t i = 0; i < value_.size(); ++i) {
            each(Reader(value_[i], where_ + "[" + std::to_string(i) + "]"));
        }
    }

    template <typename Each>
    void forEachMember(Each&& each) const {
        requireType(json::value_t::object, "物件", "an object");
        // For objects whose keys are data rather than fixed names. A name repeated in the file
        // arrives once, since the parser keeps its last value.
        for (const auto& [name, member] : value_.items()) {
            each(name, Reader(member, where_ + "." + name));
        }
    }

    [[nodiscard]] const std::string& where() const { return where_; }

    [[noreturn]] void wrongType(const std::string& expectedZh, const std::string& expectedEn) const {
        fail(placeZh(where_) + "應為" + expectedZh + "，卻是" + typeName(value_, false) + "。",
             placeEn(where_) + "expected " + expectedEn + ", found " + typeName(value_, true) + ".");
    }

private:
    // Compares the exact type tag, which suits objects, arrays and strings. Numbers have three
    // tags, so integer does its own test.
    void requireType(json::value_t type, const char* zh, const char* en) const {
        if (value_.type() != type) {
            wrongType(zh, en);
        }
    }

    static std::string placeZh(const std::string& where) {
        return where.empty() ? "頂層" : "「" + where + "」";
    }
    static std::string placeEn(const std::string& where) {
        return where.empty() ? "at the top level, " : "at \"" + where + "\", ";
    }

    // Not a copy: a Reader must not outlive the document it walks.
    const json& value_;
    std::string where_;
};

ShowProject::Destination destination(const Reader& reader) {
    const std::string value = reader.text();
    // The match is exact, so "foh" is refused. An unknown name throws rather than leaving the
    // patch at its default destination, foh.
    if (value == "FOH") return ShowProject::Destination::foh;
    if (value == "IEM") return ShowProject::Destination::iem;
    if (value == "CONTROL") return ShowProject::Destination::control;
    fail("「" + reader.where() + "」的輸出類型「" + value + "」不明，應為FOH、IEM或CONTROL。",
         "at \"" + reader.where() + "\", the destination \"" + value +
             "\" is unknown; it must be FOH, IEM or CONTROL.");
}

ShowProject::SetEntry setEntry(const Reader& reader) {
    ShowProject::SetEntry entry;
    entry.id = reader.key("id").text();
    entry.song = reader.key("song").text();
    entry.revision = reader.key("revision").text();
    entry.overlapFrames = reader.key("overlapFrames").integer();
    entry.timecodeStartFrame = reader.key("timecodeStartFrame").integer();
    return entry;
}

ShowManifest::Entry songEntry(const Reader& reader) {
    ShowManifest::Entry song;
    // The identifying fields sit in a nested "entry" object, while the titles, frames, folder and
    // stems are its siblings.
    song.entry = setEntry(reader.key("entry"));
    song.title = reader.key("title").text();
    song.revisionTitle = reader.key("revisionTitle").text();
    song.startFrame = reader.key("startFrame").integer();
    song.endFrame = reader.key("endFrame").integer();
    song.folder = reader.key("folder").text();
    reader.key("stems").forEachElement([&](const Reader& stem) {
        // Braced initialisers run left to right, so a stem lacking both keys is reported for
        // "role".
        song.stems.push_back({stem.key("role").text(), stem.key("channels").integer()});
    });
    return song;
}

ShowProject::Patch patchEntry(const Reader& reader) {
    ShowProject::Patch patch;
    patch.role = reader.key("role").text();
    patch.destination = destination(reader.key("destination"));
    // Ports keep their file order; zero, negative and repeated numbers, or an empty list, pass
    // through here.
    reader.key("ports").forEachElement([&](const Reader& port) { patch.ports.push_back(port.integer()); });
    return patch;
}

} // namespace

ShowManifest ShowManifest::decode(std::span<const uint8_t> bytes) {
    // Declared outside the try block because the Readers below refer to it after parsing.
    json document;
    try {
        // Empty input, or text left over after the JSON value, is a parse error too.
        document = json::parse(bytes.begin(), bytes.end());
    } catch (const json::parse_error& error) {
        fail("不是有效的JSON（第" + std::to_string(error.byte) + "個位元組）。",
             "it is not valid JSON (at byte " + std::to_string(error.byte) + ").");
    } catch (const json::out_of_range&) {
        // The reader refuses numbers beyond the range of a double (1e999).
        fail("含有超出範圍的數字。", "it holds a number out of range.");
    }

    const Reader top(document, "");
    ShowManifest manifest;
    manifest.schema = top.key("schema").integer();
    manifest.title = top.key("title").text();
    manifest.sampleRate = top.key("sampleRate").integer();
    manifest.timecodeFPS = top.key("timecodeFPS").integer();
    // The member names are the file paths themselves. Each checksum only has to be a string; its
    // length and digits are not examined.
    top.key("media").forEachMember(
        [&](const std::string& path, const Reader& sum) { manifest.media.emplace(path, sum.text()); });
    top.key("setlist").forEachElement([&](const Reader& song) { manifest.setlist.push_back(songEntry(song)); });
    top.key("patch").forEachElement([&](const Reader& patch) { manifest.patch.push_back(patchEntry(patch)); });
    return manifest;
}

} // namespace lumetra
