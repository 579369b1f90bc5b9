# The package the verification benchmarks use: seven songs of five minutes,
# each with 21 bytes of 24-bit stems per frame, about 2.1 GiB of audio.
# Written once (with the release build's lumetra-make-show), then reused.
# lumetra_verify_package RELEASE_BUILD_DIR prints its folder.
lumetra_verify_package() {
    local release=$1
    local package=${LUMETRA_BENCH_PACKAGE:-$LUMETRA_ROOT/build/bench-verify-show}
    if [ ! -f "$package/show.json" ]; then
        # Seven songs of five minutes, each with 21 bytes of 24-bit stems per
        # frame: about 2.1 GiB of audio.
        description=$(mktemp)
        python3 - "$description" <<'PY'
import json, sys
songs = []
for i in range(7):
    songs.append({
        "id": f"bench-{i+1}", "title": f"Bench {i+1}", "folder": f"songs/{i+1:02d}",
        "frames": 48000 * 300, "overlapFrames": 0,
        "stems": [
            {"role": "drums", "channels": 2, "format": "int24", "signal": "noise"},
            {"role": "bass", "channels": 1, "format": "int24", "signal": "noise"},
            {"role": "keys", "channels": 2, "format": "int24", "signal": "noise"},
            {"role": "guide", "channels": 1, "format": "int24", "signal": "noise"},
        ],
        "click": {"role": "click", "channels": 1, "format": "int24", "signal": "noise"},
    })
json.dump({"title": "Verify bench", "sampleRate": 48000, "timecodeFPS": 25, "songs": songs,
           "patch": [{"role": "drums", "destination": "FOH", "ports": [1, 2]},
                     {"role": "bass", "destination": "FOH", "ports": [3]},
                     {"role": "keys", "destination": "FOH", "ports": [4, 5]},
                     {"role": "click", "destination": "IEM", "ports": [6]},
                     {"role": "guide", "destination": "IEM", "ports": [7]}]}, open(sys.argv[1], "w"))
PY
        "$release/tools/showwriter/lumetra-make-show" "$description" "$package" >&2
        rm -f "$description"
    fi
    echo "$package"
}
