// The main of every suite without Qt that needs nothing before its tests.
#include "TestCore.h"

int main(int argc, char** argv)
{
    return tunnelry::test::runTestsWithoutQt(argc, argv);
}
