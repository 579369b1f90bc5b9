#include "entry/lumetra_main.h"
#include "preferences/language_choice.h"
#include "window/stage_application.h"

int main(int argc, char** argv) {
    lumetra::chooseShowLanguage();
    return lumetra::LumetraMain::main(argc, argv, lumetra::StageApplication::run);
}
