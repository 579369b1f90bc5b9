#include "package/playback_timeline.h"

#include "base/require.h"
#include "base/ui_text.h"
#include "package/beneath_open.h"
#include "package/guarded_file.h"
#include "package/package_checksums.h"
#include "package/show_timecode.h"
#include "package/stem_format_check.h"

#include <algorithm>
#include <set>

namespace lumetra {

namespace {

constexpr int64_t manifestLimitBytes = 33'554'432;
constexpr int64_t headerWindowBytes = 1'048'576;
constexpr int64_t maximumSongs = 500;
// Bounds both the highest port number and the number of ports across the whole patch.
constexpr int64_t maximumPorts = 256;

using ShowProject::Destination;
using ShowProject::Patch;

void checkFormat(const ShowManifest& manifest) {
    const int64_t rate = manifest.sampleRate;
    const bool knownRate = rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000;
    const auto songs = int64_t(manifest.setlist.size());
    require(manifest.schema == 1 && knownRate && songs >= 1 && songs <= maximumSongs,
            uiText("演出包格式或取樣率不支援。", "This show package format or sample rate is not supported."));
}

// Every port of the patch, in patch order.
std::vector<int64_t> checkPorts(const ShowManifest& manifest) {
    std::vector<int64_t> ports;
    for (const Patch& patch : manifest.patch) {
        ports.insert(ports.end(), patch.ports.begin(), patch.ports.end());
    }
    const std::set<int64_t> distinct(ports.begin(), ports.end());
    const bool inRange = std::all_of(ports.begin(), ports.end(),
                                     [](int64_t port) { return port >= 1 && port <= maximumPorts; });
    // A set drops repeats, so ports 1, 2, 2 leave two distinct values against three listed and are
    // refused. Refusing an empty list here is also what lets load dereference the largest port
    // later.
    require(!ports.empty() && int64_t(ports.size()) <= maximumPorts && distinct.size() == ports.size() && inRange,
            uiText("實體輸出有重複或超出範圍。", "The patch repeats a physical output or uses one out of range."));
    return ports;
}

// The role conditions are implications: click and guide must go to iem and ltc to control, while
// any other role passes them whatever its destination.
void checkSafeRouting(const ShowManifest& manifest) {
    for (const Patch& patch : manifest.patch) {
        const bool portCount = patch.ports.size() == 1 || patch.ports.size() == 2;
        const bool inEar = (patch.role != "click" && patch.role != "guide") || patch.destination == Destination::iem;
        const bool control = patch.role != "ltc" || patch.destination == Destination::control;
        require(portCount && inEar && control,
                uiText("演出包有不安全的Click／Guide／LTC路由。", "The show package routes Click, Guide or LTC unsafely."));
    }
}

// The map holds pointers into manifest.patch, so the manifest must outlive it and its patch list
// must not change meanwhile.
std::map<std::string, const Patch*> patchByRole(const ShowManifest& manifest) {
    std::map<std::string, const Patch*> byRole;
    for (const Patch& patch : manifest.patch) {
        // emplace leaves the map as it was and reports false when the role is already there, so a
        // repeat is refused instead of silently losing one patch.
        require(byRole.emplace(patch.role, &patch).second, uiText("路由角色重複。", "A routing role appears twice."));
    }
    const auto click = byRole.find("click");
    require(click != byRole.end() && click->second->ports.size() == 1,
            uiText("缺少獨立click埠。", "There is no dedicated click output."));
    return byRole;
}

// The timecode ports carry 24, 25 or 30 frames per second; without them the
// rate is only carried.
void checkTimecodeRate(const ShowManifest& manifest, const std::map<std::string, const Patch*>& byRole) {
    const int64_t fps = manifest.timecodeFPS;
    require(!byRole.contains(timecodeRole) || timecodeRateAllowed(fps), [&] {
        const std::string value = std::to_string(fps);
        return uiText("演出包的timecodeFPS為" + value + "，但LTC輸出只支援每秒24、25或30格。",
                      "This show package gives timecodeFPS " + value +
                          ", but the LTC outputs support only 24, 25 or 30 frames per second.");
    });
}

void checkSetlistIdentities(const ShowManifest& manifest) {
    std::set<std::string> ids;
    for (const auto& song : manifest.setlist) {
        require(ids.insert(song.entry.id).second, uiText("歌單項目重複。", "The setlist has a duplicate entry."));
    }
}

// Holds references only: load owns everything behind them and keeps it alive while the songs are
// placed.
struct SongContext {
    const ShowManifest& manifest;
    const std::map<std::string, const Patch*>& byRole;
    const std::map<std::string, VerifiedFile>& verified;
    const FileHandle& folder;
};

std::string checksumMessage(const std::string& key) {
    return uiText(key + "驗證失敗，請重新匯出演出包。", key + " failed its checksum. Export the show package again.");
}

// The most clips the reader needs at once: those a span of readSpanFrames
// frames touches, counted over every place such a span can start.
int64_t busiestSpan(const std::vector<PlaybackTimeline::Clip>& clips) {
    std::vector<std::pair<int64_t, int>> edges;
    edges.reserve(clips.size() * 2);
    for (const auto& clip : clips) {
        // A clip counts from one span length before its first frame, because a span starting that
        // early can already reach it. With one clip ending at 10000 and another starting at 12000,
        // the second opens at 7904, so both count although they never overlap: a span from 9000
        // runs to 13096 and needs both files.
        edges.emplace_back(clip.from - readSpanFrames, +1);
        edges.emplace_back(clip.until, -1);
    }
    std::sort(edges.begin(), edges.end());  // at a tie, ends (-1) before starts
    int64_t open = 0;
    int64_t most = 0;
    for (const auto& [frame, change] : edges) {
        open += change;
        most = std::max(most, open);
    }
    return most;
}

void placeSong(const SongContext& context, size_t index, int64_t& previousStart, int64_t& previousEnd,
               std::vector<PlaybackTimeline::Clip>& clips) {
    const ShowManifest& manifest = context.manifest;
    const ShowManifest::Entry& song = manifest.setlist[index];
    const std::string& title = song.title;
    const int64_t start = song.startFrame;
    const int64_t end = song.endFrame;

    // Differences are formed only once the order checks passed, so frame
    // numbers near the 64-bit limits cannot overflow.
    const bool ordered = start >= 0 && start > previousStart && start <= previousEnd && end > previousEnd;
    require(ordered && end - start <= manifest.sampleRate * 3600 &&
                song.entry.overlapFrames == previousEnd - start,
            uiText(title + "起訖有誤。", title + " has a wrong start or end."));
    previousStart = start;
    previousEnd = end;

    std::vector<std::string> roles;
    for (const auto& stem : song.stems) {
        roles.push_back(stem.role);
    }
    roles.push_back("click");
    const std::set<std::string> distinctRoles(roles.begin(), roles.end());
    require(distinctRoles.size() == roles.size() && !song.stems.empty() && !distinctRoles.contains("ltc"),
            uiText(title + "有重複或保留的路由角色。", title + " has a duplicate or reserved routing role."));

    require(context.verified.contains(song.folder + "/tempo.mid") &&
                context.verified.contains(song.folder + "/tempo.json"),
            uiText(title + "缺少速度檔。", title + " has no tempo file."));

    const int64_t cut =
        std::min(index + 1 < manifest.setlist.size() ? manifest.setlist[index + 1].startFrame : end, end);

    for (const std::string& role : roles) {
        const auto patch = context.byRole.find(role);
        const auto file = context.verified.find(song.folder + "/" + role + ".wav");
        require(patch != context.byRole.end() && file != context.verified.end(),
                uiText(title + "缺少" + role + "音訊或路由。", title + " is missing " + role + " audio or routing."));

        // The header comes from the file that was hashed, opened the same
        // guarded way; one that changed since is refused like a bad checksum.
        const std::string key = song.folder + "/" + role + ".wav";
        const FileHandle stem = openBeneath(context.folder, key);
        require(identityOf(stem.fd()) == file->second.identity, [&] { return checksumMessage(key); });
        const WAVFileHeader header = WAVFileHeaderReader::read(stem, headerWindowBytes);
        require(stemHasNoSecondFormatOrData(header.result), [&] {
            return uiText("「" + key + "」有不只一個fmt或data區塊，無法確定其音訊。",
                          "\"" + key + "\" has more than one fmt or data chunk, so its audio is ambiguous.");
        });
        require(stemMatchesShow(header.result, end - start, manifest.sampleRate, patch->second->ports.size()),
                uiText(title + "／" + role + "的WAV規格與Show不符。",
                       "The " + role + " WAV of " + title + " does not match the show format."));
        require(stemDataFitsSong(header.result, end - start), [&] {
            return uiText("「" + key + "」的音訊資料長度與歌曲長度不符。",
                          "The audio data of \"" + key + "\" does not match the length of its song.");
        });

        const bool inEar = patch->second->destination == Destination::iem;
        clips.push_back({file->second.url, start, inEar ? cut : end, header.result, patch->second->ports,
                         patch->second->destination == Destination::foh, key, file->second.identity,
                         file->second.peak});
    }
}

} // namespace

int64_t PlaybackTimeline::frames() const {
    // Each song must end later than the one before it, so the last entry holds the show's end.
    return manifest.setlist.empty() ? 0 : manifest.setlist.back().endFrame;
}

std::optional<size_t> PlaybackTimeline::songIndex(int64_t frame) const {
    // The test reads i before decrementing it, so the body sees the last index down to 0 and the
    // unsigned counter never indexes out of range. With songs at 0-1000 and 900-2000, frame 950
    // gives index 1, and frame 2000 gives none because ends are exclusive.
    for (size_t i = manifest.setlist.size(); i-- > 0;) {
        const auto& song = manifest.setlist[i];
        if (song.startFrame <= frame && frame < song.endFrame) {
            return i;
        }
    }
    return std::nullopt;
}

PlaybackTimeline PlaybackTimeline::load(const std::filesystem::path& url) {
    PlaybackTimeline timeline;
    // A folder that does not exist stays as written and fails below, when
    // show.json cannot be read.
    timeline.root = std::filesystem::weakly_canonical(std::filesystem::absolute(url));
    const std::filesystem::path manifestFile = timeline.root / "show.json";

    const std::vector<uint8_t> bytes = boundedFile(manifestFile, manifestLimitBytes);
    timeline.manifest = ShowManifest::decode(bytes);
    const ShowManifest& manifest = timeline.manifest;

    checkFormat(manifest);
    const std::vector<int64_t> ports = checkPorts(manifest);
    checkSafeRouting(manifest);
    const auto byRole = patchByRole(manifest);
    checkTimecodeRate(manifest, byRole);
    checkSetlistIdentities(manifest);

    // The identity is that of the very bytes decoded above: a manifest
    // swapped between two reads cannot lend its identity to another's show.
    timeline.packageID = fingerprintOf(bytes);
    // Every stem is opened beneath this one folder, for its checksum and
    // for its header alike.
    const FileHandle folder = openPackageFolder(timeline.root);
    const auto verified = verifyMediaChecksums(manifest.media, timeline.root, folder);
    require(fingerprint(manifestFile) == timeline.packageID,
            uiText("讀取過程中演出清單變更。", "The show list changed while it was being read."));

    const SongContext context{manifest, byRole, verified, folder};
    int64_t previousStart = -1;
    int64_t previousEnd = 0;
    for (size_t i = 0; i < manifest.setlist.size(); ++i) {
        placeSong(context, i, previousStart, previousEnd, timeline.clips);
    }

    const std::string most = std::to_string(maximumOpenStems);
    require(busiestSpan(timeline.clips) <= maximumOpenStems,
            uiText("演出包同時需要開啟的音檔超過" + most + "個，請減少重疊的歌曲。",
                   "This show package needs more than " + most + " stems open at once. Overlap fewer songs."));

    timeline.outputChannels = *std::max_element(ports.begin(), ports.end());
    return timeline;
}

} // namespace lumetra
