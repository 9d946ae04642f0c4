// tirva-hash-file FILE: prints the engine's content hash of one file, for the benchmarks.
#include <iostream>

#include "tirva/sync/scan/hash_file.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tirva-hash-file FILE\n";
        return 2;
    }
    auto hash = tirva::sync::hash_file(argv[1]);
    if (!hash) {
        std::cerr << "tirva-hash-file: " << hash.error() << "\n";
        return 1;
    }
    std::cout << *hash << "\n";
    return 0;
}
