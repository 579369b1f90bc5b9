/*
 * Produces a show package on disk and keeps its manifest in step with the files. Audio and tempo
 * files go first, since the checksums are read back from them; the manifest is then built, hashed
 * and saved as show.json. After altering a listed media file, a caller has to run rehashMedia and
 * pass the result to writeManifest to bring the saved checksums up to date.
 */
#include "tools/showwriter/show_writer.h"

#include "tools/showwriter/file_output.h"
#include "tools/showwriter/tempo_files.h"

#include <string>

namespace lumetra::showwriter {

namespace {

void writeStem(const std::filesystem::path& dir, const ShowSpec& show, const SongSpec& song, const StemSpec& stem) {
    writeWav(dir / songFilePath(song, stem.role + ".wav"),
             WavSpec{.channels = stem.channels,
                     .sampleRate = show.sampleRate,
                     .format = stem.format,
                     .frames = song.frames,
                     .bextTimeReference = stem.bextTimeReference,
                     .extraChunks = stem.extraChunks,
                     .signal = stem.signal});
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    writeFileBytes(path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

} // namespace

nlohmann::json writeShow(const std::filesystem::path& dir, const ShowSpec& show) {
    std::filesystem::create_directories(dir);
    for (const SongSpec& song : show.songs) {
        for (const StemSpec& stem : song.stems) {
            writeStem(dir, show, song, stem);
        }
        // A copy, because the show is const and the role decides the file name, which must match
        // the one manifestOf lists.
        StemSpec click = song.click;
        click.role = "click"; // click.wav, whatever role the song names
        writeStem(dir, show, song, click);
        writeFileBytes(dir / songFilePath(song, "tempo.mid"), tempoMidiBytes(song.tempoBPM, song.beatsPerBar));
        writeText(dir / songFilePath(song, "tempo.json"),
                  tempoMapJSON(song.tempoBPM, song.beatsPerBar, show.sampleRate).dump(2) + "\n");
    }
    const nlohmann::json manifest = rehashMedia(dir, manifestOf(show));
    writeManifest(dir, manifest);
    return manifest;
}

void writeManifest(const std::filesystem::path& dir, const nlohmann::json& manifest) {
    writeText(dir / "show.json", manifest.dump(2) + "\n");
}

nlohmann::json rehashMedia(const std::filesystem::path& dir, nlohmann::json manifest) {
    // Walks the manifest's own keys, so files it does not list are ignored; at() throws if there
    // is no media member. The binding writes into the by-value parameter, not the caller's object.
    for (auto& [path, checksum] : manifest.at("media").items()) {
        checksum = sha256OfFile(dir / path);
    }
    return manifest;
}

} // namespace lumetra::showwriter
