// Reports one script section into the element that its launcher holds open.
//   sectionclient [-h] [-sid SECTIONID] --port PORT --servername NAME
// Arguments that match no option are ignored.
#include "dev_program.hpp"

using namespace ostrel;

int main(int argc, char** argv) {
  std::string sectionid = dev::read_id_option(
      argc, argv, {"sectionclient", {"-sid", "--sectionid"}, "SECTIONID", "sectionid to be used by the section"});
  return dev::run_program("sectionclient", [&] {
    OrvClient orv = OrvClient::create_from_cli(argc, argv);
    orv.connect();
    orv.start_scriptsection({{"sectionid", sectionid},
                             {"logfilepath", dev::kScriptLog},
                             {"xref", Mapping{{"file", "/init/info/file"}, {"line", 30}}}});
    orv.stop_scriptsection();
  });
}
