// tonebrook-probe, the host bundle's prober (Contents/Helpers): tells the converter what each
// input holds, on the socket it was started with as descriptor 3; see prober/probe_serving.h.
extern "C" {
#include <libavutil/log.h>
}

#include "prober/probe_serving.h"

int main() {
  // A file it cannot read only has no facts; the converter then converts it as ffmpeg sees fit.
  av_log_set_level(AV_LOG_QUIET);
  return prober::serveProbes(3);
}
