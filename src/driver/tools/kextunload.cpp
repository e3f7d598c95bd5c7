// kextunload: unloads the kernel module that a driver bundle names, where the
// kernel allows it.
#include <iostream>

#include "driver/tools/KextTool.h"

int main(int argc, char** argv)
{
    return tunnelry::kext::runKextunload(argc, argv, tunnelry::kext::KernelPaths::system(), std::cout, std::cerr);
}
