// Tunnelry's entry point: hands its arguments to the platform's application
// main, with the values built into this build.
#include "launch/RunTunnelry.h"

int main(int argc, char** argv)
{
    return tunnelry::runTunnelry(argc, argv, tunnelry::Config::builtIn());
}
