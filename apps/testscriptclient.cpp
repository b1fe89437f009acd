// A small test script for the job simulation: reports one test script into the job run
// that its launcher holds open, with a testcase reported by a testcaseclient that it
// launches and waits for, as a test script of the harness starts its client programs.
//   testscriptclient --port PORT --servername NAME
#include "dev_program.hpp"

using namespace ostrel;

int main(int argc, char** argv) {
  return dev::run_program("testscriptclient", [&] {
    OrvClient orv = OrvClient::create_from_cli(argc, argv);
    orv.connect();
    orv.start_testscript({{"logfilepath", dev::kScriptLog}, {"taskid", "testscriptclient"}});
    dev::wait_for(dev::launch("testcaseclient", orv, {"--tcid", "chained_tc"}));
    orv.stop_testscript();
  });
}
