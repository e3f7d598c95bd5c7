// The main of every test executable that needs nothing before its tests.
#include "TestSupport.h"

int main(int argc, char** argv)
{
    return tunnelry::test::runTests(argc, argv);
}
