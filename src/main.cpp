#include "engine/pipewire/system_audio_platform.h"
#include "entry/lumetra_main.h"
#include "preferences/language_choice.h"
#include "window/stage_application.h"

int main(int argc, char** argv) {
    lumetra::chooseShowLanguage();
    // The one place that names the audio server: every mode and the window
    // play and list through the platform installed here.
    lumetra::AudioPlatform::use(&lumetra::systemAudioPlatform());
    return lumetra::LumetraMain::main(argc, argv, lumetra::StageApplication::run);
}
