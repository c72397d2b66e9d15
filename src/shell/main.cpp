/*
 * Hands the command line to runApplication and returns its result as the exit code.
 */
#include "shell/application.hpp"

int main(int argc, char** argv) {
    return lumetra::shell::runApplication(argc, argv);
}
