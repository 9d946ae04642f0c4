// The `tirva` executable.
#include <unistd.h>

#include <cstdio>

#include "tirva/app/run.hpp"

int main(int argc, char** argv) {
    const int code = tirva::app::run_entry(argc, argv);
    // Sync daemons may still run: end without static destructors racing them.
    std::fflush(nullptr);
    ::_exit(code);
}
