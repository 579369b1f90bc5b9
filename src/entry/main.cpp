/*
 * Hands the process arguments to LumetraMain::main and returns its status.
 */
#include "entry/lumetra_main.h"

int main(int argc, char** argv) {
    return lumetra::LumetraMain::main(argc, argv);
}
