/*
 * Passes the command line and the application's run function to LumetraMain::main.
 */
#include "entry/lumetra_main.h"
#include "window/stage_application.h"

int main(int argc, char** argv) {
    return lumetra::LumetraMain::main(argc, argv, lumetra::StageApplication::run);
}
