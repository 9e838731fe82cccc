// The communication service: a tray program, or with /SERVICE a headless service for systemd.
#include "service/host.h"

int main(int argc, char** argv)
{
    return qav::runHubrix(argc, argv);
}
