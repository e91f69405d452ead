#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "converter/job.h"
#include "converter/request_files.h"
#include "exchange/records.h"
#include "host/request_outcome.h"
#include "platform/core/url.h"
#include "platform/core/uuid.h"
#include "settings/settings.h"

namespace host {

// AcceptedRequest is a request this host has accepted and works on: one job per input. Its
// taken file stays in "requests", locked, until every job has ended, so that a host started
// after this one dies can finish it; its acknowledgement is written from it (acknowledgement).
struct AcceptedRequest {
  std::filesystem::path root;
  TakenRequest taken;
  platform::Uuid id;
  std::string format;
  std::vector<Job> jobs;
  std::vector<platform::Url> outputs = {};  // the placed outputs, in the order of their jobs
  // chosen: the settings it was accepted with (converter/request_choices.h), kept with it.
  settings::Settings chosen = {};

  // terminal: every job has ended.
  bool terminal() const;
  // acknowledgement: the record of where the request stands: accepted, its jobs and their
  // recorded states, its outputs, terminal once every job has ended.
  FinderConversion::Acknowledgement acknowledgement() const;
  // dropHiddenNames drops the hidden names of the done jobs' outputs: once the acknowledgement
  // names an output, nobody needs to find it through its hidden name. Errors are dropped.
  void dropHiddenNames() const;
};

// resumedRequest: the request `request`, accepted earlier as `ack` by a host that is gone, with
// each job as `ack` recorded it, judged again: a job with no state is queued, a state text not
// known here counts as failed, a done job whose own output (the Nth done job's is the Nth of
// `ack.outputs`) is not a file under one of its input's output names beside it is queued to be
// converted again; states of jobs that are not the request's are dropped. Each input is judged
// where it is now (chooseInput, takingOver: the bookmark is what was chosen).
// `chosen` are the request's kept settings: its outputs are looked for in its output folders.
AcceptedRequest resumedRequest(const std::filesystem::path& root, TakenRequest taken,
                               const FinderConversion::Request& request,
                               const FinderConversion::Acknowledgement& ack,
                               const settings::Settings& chosen = {});

// outcomeOf: how `accepted` ended: its converted count, each failed file by name with its
// reason (kReasonUnknown where this host does not know it), its outputs, how many originals
// this host moved to the Trash.
RequestOutcome outcomeOf(const AcceptedRequest& accepted);

}  // namespace host
