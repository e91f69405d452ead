/*
 * Builds the help text of tonebrook-services as one string, with the list of output formats taken
 * from FinderConversion::formatNameList() and placed between fixed lines.
 */
#include "services/client_help.h"

#include "exchange/formats.h"

namespace services {

std::string clientHelp() {
  // Adjacent literals join into one, so the + applies once before the format list and once after
  // it. The first line matches kUsageSentence except for its lowercase "usage:". The "16 files"
  // below is written out and not read from FinderConversion::kMaximumInputs, so changing that
  // limit leaves this line unchanged. The "-h, --help" line matches the two words asksForHelp
  // accepts.
  return "usage: tonebrook-services [--notify] [--wait] USERDATA [--] FILE...\n"
         "       tonebrook-services --help\n"
         "\n"
         "Sends FILEs to the Tonebrook conversion service, as the desktop's Services menu would,\n"
         "to be converted to USERDATA, the output format: " +
         FinderConversion::formatNameList() +
         ".\n"
         "A folder stands for the audio files inside it and its subfolders (hidden items\n"
         "and links to folders left out). Tonebrook writes each output beside its input, or\n"
         "where its settings say (Tonebrook --settings); the first line printed says where.\n"
         "More than 16 files go in several requests, one after the other. Without --wait,\n"
         "exits 0 once Tonebrook has accepted every file, else prints why on standard error\n"
         "and exits 1.\n"
         "\n"
         "  --notify     also show the outcome as a desktop notification (or, without a\n"
         "               notification server, a zenity or kdialog message)\n"
         "  --wait       wait until Tonebrook has converted the files; print each output's\n"
         "               path on standard output and each file not converted on standard\n"
         "               error; exit 0 only when every file was converted\n"
         "  -h, --help   show this help and exit\n"
         "  --           end of the options: every word after it is a FILE, even one\n"
         "               that starts with \"-\"\n"
         "  FILE         a file or folder: a path (absolute or relative to the current\n"
         "               directory) or a file: URI\n";
}

}  // namespace services
