// Reports one subtest into the testcase that its launcher holds open, with two script
// sections reported at the same time by two sectionclients that it launches.
//   subtestclient [-h] [-t SUBTCID] --port PORT --servername NAME
// Arguments that match no option are ignored.
#include "dev_program.hpp"

using namespace ostrel;

int main(int argc, char** argv) {
  std::string subtcid = dev::read_id_option(
      argc, argv, {"subtestclient", {"-t", "--subtcid"}, "SUBTCID", "subtcid to be used by the subtest"});
  return dev::run_program("subtestclient", [&] {
    OrvClient orv = OrvClient::create_from_cli(argc, argv);
    orv.connect();
    orv.start_subtest({{"subtcid", subtcid},
                       {"logfilepath", dev::kScriptLog},
                       {"variance", "MyVariance"},
                       {"id", Mapping{{"name", "aName"}, {"md5", "123123"}}},
                       {"name", "aName"}});
    orv.set_result({{"result", Mapping{{"mode", "override"}, {"value", "passed"}}}});
    pid_t first = dev::launch("sectionclient", orv, {"--sectionid", "section1"});
    pid_t second = dev::launch("sectionclient", orv, {"--sectionid", "section2"});
    dev::wait_for(first);
    dev::wait_for(second);
    orv.stop_subtest();
  });
}
