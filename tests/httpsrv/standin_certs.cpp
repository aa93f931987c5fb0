// Makes the HTTPS stand-in's certificates in a directory: standin_certs DIR
#include <cstdio>

#include "HttpsStandin.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: standin_certs DIR\n");
        return 2;
    }
    return zqtest::makeStandinCertificates(argv[1]) ? 0 : 1;
}
