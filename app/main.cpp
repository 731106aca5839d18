#include "app/manager.h"

int main(int argc, char** argv) { return kestrel::RunManager(argc, argv); }
