// varnel-jack-probe: whether a JACK server answers. Exits 0 when one does, 1 when none
// runs; never starts one. The keyboard asks this helper before it opens a JACK client of
// its own, since libjack's client open has no time limit: a server that stops in the
// middle of it can leave it waiting for good. A helper that hangs is simply killed.
#include <jack/jack.h>

namespace {
void quiet(const char*) {}
}  // namespace

int main() {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status{};
    jack_client_t* client = jack_client_open("varnel-probe", JackNoStartServer, &status);
    if (!client) return 1;
    jack_client_close(client);
    return 0;
}
