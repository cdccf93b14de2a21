#include "front/front.h"

int main(int argc, char** argv) { return kobalt::kobalt_main(argc, argv); }
