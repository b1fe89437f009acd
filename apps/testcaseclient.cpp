// Reports one testcase into the test script that its launcher holds open, with a subtest
// reported by a subtestclient that it launches and waits for.
//   testcaseclient [-h] [-t TCID] --port PORT --servername NAME
// Arguments that match no option are ignored.
#include "dev_program.hpp"

using namespace ostrel;

int main(int argc, char** argv) {
  std::string tcid = dev::read_id_option(
      argc, argv, {"testcaseclient", {"-t", "--tcid"}, "TCID", "tcid to be used by the testcase"});
  return dev::run_program("testcaseclient", [&] {
    OrvClient orv = OrvClient::create_from_cli(argc, argv);
    orv.connect();
    orv.start_testcase({{"tcid", tcid},
                        {"logfilepath", dev::kScriptLog},
                        {"comment", "starting our beautiful testcase2"}});
    dev::wait_for(dev::launch("subtestclient", orv, {"--subtcid", "subtest2"}));
    orv.set_result({{"result", Mapping{{"mode", "override"}, {"value", "failed"}}}});
    orv.add_userfield({{"name", "userFieldName"}, {"value", "aSuperValue"}});
    orv.stop_testcase();
  });
}
