// kextload: makes sure the kernel module that a driver bundle names is loaded,
// once the bundle has passed a kernel loader's ownership check.
#include <iostream>

#include "driver/tools/KextTool.h"

int main(int argc, char** argv)
{
    return tunnelry::kext::runKextload(argc, argv, tunnelry::kext::KernelPaths::system(), std::cout, std::cerr);
}
