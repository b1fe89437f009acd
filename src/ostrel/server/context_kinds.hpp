// Every element class that can be a client's context, for the server's context logic.
#pragma once

#include "ostrel/clean.hpp"
#include "ostrel/handlers.hpp"
#include "ostrel/testscript/case_result.hpp"
#include "ostrel/testscript/script_section.hpp"
#include "ostrel/testscript/script_step.hpp"
#include "ostrel/testscript/shared_sub_section.hpp"
#include "ostrel/testscript/sub_case_result.hpp"
#include "ostrel/testscript/test_script.hpp"
#include "ostrel/testsuite/job_run.hpp"
#include "ostrel/testsuite/test_suite.hpp"
