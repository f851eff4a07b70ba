// Runs the installed module behind the installed device manager and driver: one corded
// mouse is plugged, an enumeration pass makes its record. The model database is the one
// named on the command line, else the installed one, found beside the platform library.
#include <driver/Installation.h>
#include <host/DeviceManager.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: install_host_check [MODELS.json]\n");
        return 2;
    }
    driver::Installation installation;
    installation->PlugCorded("usb-wheel-mouse");

    teskpx::host::HostOptions options;
    if (argc == 2) options.modelDatabasePath = argv[1];
    teskpx::host::DeviceManager host(options);
    std::string error;
    if (!host.Start(&error)) {
        std::fprintf(stderr, "host did not start: %s\n", error.c_str());
        return 1;
    }
    host.Control(1);
    bool done = host.WaitEnumerationDone(0, 10000);
    size_t devices = host.Devices().size();
    host.Stop();
    std::printf("install host check: enumeration %s, %zu device(s)\n", done ? "done" : "not done", devices);
    return done && devices == 1 ? 0 : 1;
}
