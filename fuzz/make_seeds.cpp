// Writes the seed corpora of the fuzz targets: make_seeds FOLDER (one subfolder per target).
#include <cstdio>

#include "PreviewSeeds.h"
#include "Seeds.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    return qm::fuzz::WriteSeeds(argv[1]) && qm::fuzz::WritePreviewSeeds(argv[1]) ? 0 : 1;
}
