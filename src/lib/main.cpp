#include "lib/lifecycle.h"

int main(int argc, char** argv) { return corvane::lib::run(argc, argv); }
