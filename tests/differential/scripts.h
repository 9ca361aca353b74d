// Scripts for the example shell, generated from a seed: lines of jobs,
// kill, wait, redirections, pipelines, exit statuses, exec errors, comments
// and syntax errors, made so that what a script prints and its status do
// not depend on timing, in kov-shell or in bash.  The comparison with bash
// runs them without a terminal; the soak types them at a terminal.
#ifndef KOV_DIFFERENTIAL_SCRIPTS_H
#define KOV_DIFFERENTIAL_SCRIPTS_H

#include <string>
#include <vector>

#include "generator.h"

namespace differential {

// A background job of the script, as the generator keeps track of it.
struct Job {
  bool lasting; // runs until it is killed
  bool killed;
};

inline const std::vector<std::string> kSignals = {"TERM", "KILL", "HUP", "USR1",
                                                  "ALRM", "USR2", "INT"};

// A script of a few lines.  Its jobs keep the numbers they get in both
// shells, though kov-shell (as dash) numbers a job by the smallest free
// number and bash by the largest plus one, and bash forgets an ended job
// when it notices the end, unless it is the newest one and exited: the
// newest job is the largest, so that numbers agree while none has been
// forgotten by a kill or a wait.  After one (the table is frozen), no job
// is started or waited for by number.  A job that would run on is killed
// before the script ends.
inline std::string
MakeScript (Random &r)
{
  std::vector<Job> jobs;
  std::string s;
  auto line = [&s] (const std::string &l) { s += l + "\n"; };
  auto any_lasting = [&jobs] {
    for (const Job &j : jobs)
      if (j.lasting && !j.killed)
        return true;
    return false;
  };
  const std::vector<std::string> words = {
      "a",   "'b c'", "\"d e\"", "x\\ y", "'#'", "a#b", "''",    "\"\"",
      "*.t", "s*",    "no*such", "'*'",   "\\|", "'&'", "\"<\"", "-n"};
  size_t n = 3 + r.Below (7);
  bool ended = false, in_sub = false, frozen = false, started = false;
  for (size_t i = 0; i < n && !ended; i++) {
    std::string number = std::to_string (r.Below (4));
    switch (r.Below (17)) {
    case 0: {
      std::string l = "echo";
      for (size_t k = 1 + r.Below (3); k > 0; k--)
        l += " " + r.Pick (words);
      line (l);
      break;
    }
    case 1:
      line ("sh -c 'exit " + number + "'");
      break;
    case 2:
      line (r.Pick (std::vector<std::string>{
          "true", "false", "nosuch_cmd", "./notexec", "./sub", "./nothere"}));
      break;
    case 3:
      line ("sh -c 'kill -" + r.Pick (kSignals) + " $$'");
      break;
    case 4:
      line (r.Pick (std::vector<std::string>{
          "echo x > f1", "echo y >> f1", "cat f1", "cat < f1", "cat < nosuch",
          "ls nosuch 2> e1", "wc -l < e1", "echo z > f1 > f2", "cat f2",
          "echo a > *.t", "cat < f1 > f3 2>> e1", "cat f3"}));
      break;
    case 5:
      line (r.Pick (std::vector<std::string>{
          "echo a b | tr a-z A-Z | cat", "sh -c 'exit 3' | cat",
          "true | sh -c 'exit 4'", "sh -c 'kill $$' | cat",
          "sh -c 'exit 1' | sh -c 'kill -HUP $$'",
          "printf 'b\\na\\n' | sort"}));
      break;
    case 6:
      if (frozen)
        break;
      line (r.OneIn (2) ? "sh -c 'exit " + number + "' &" : "sleep 0.01 &");
      jobs.push_back ({false, false});
      started = true;
      break;
    case 7:
      if (frozen)
        break;
      line ("sleep 5 &");
      jobs.push_back ({true, false});
      started = true;
      break;
    case 8:
      for (size_t k = 0; k < jobs.size (); k++)
        if (jobs[k].lasting && !jobs[k].killed) {
          std::string sig = r.Pick (kSignals);
          if (sig == "INT") // ignored by a job without job control
            sig = "TERM";
          line ((r.OneIn (2) ? "kill -s " + sig : "kill -" + sig) + " %" +
                std::to_string (k + 1));
          jobs[k].killed = true;
          frozen = true;
          break;
        }
      break;
    case 9:
      if (!frozen && !jobs.empty () && !jobs.back ().lasting) {
        line ("wait %" + std::to_string (jobs.size ()));
        frozen = true;
      }
      break;
    case 10:
      // After wait bash still knows the newest job if it noticed its end
      // before, and numbers the next one after it: the table stays frozen.
      if (!any_lasting ()) {
        line ("wait");
        jobs.clear ();
        frozen = frozen || started;
      }
      break;
    case 11:
      line (r.Pick (std::vector<std::string>{"| echo x", "echo a >",
                                             "echo a | | cat", "&",
                                             "echo a > > b", "cat < | wc"}));
      ended = true;
      break;
    case 12:
      line (r.Pick (std::vector<std::string>{"# a comment", "echo a # b c",
                                             "echo '#' # x", "  # indented"}));
      break;
    case 13:
      // Never above the directory: its parent's name differs by run.
      if (r.OneIn (3)) {
        line (in_sub ? "cd .." : "cd sub");
        in_sub = !in_sub;
      } else
        line (r.Pick (std::vector<std::string>{"cd nosuch", "cd a b",
                                               "sh -c 'basename \"$PWD\"'"}));
      break;
    case 14:
      line (r.Pick (std::vector<std::string>{"kill %9", "wait %9", "fg", "bg",
                                             "kill -s", "kill", "exit 7 8",
                                             "kill -NOSUCH %1", "kill 0x1"}));
      break;
    case 15:
      if (r.OneIn (3)) {
        line (r.Pick (std::vector<std::string>{"exit", "exit 3", "exit 300",
                                               "exit -1", "exit abc"}));
        ended = true;
      }
      break;
    case 16:
      // What jobs says of a job that may be ending is a race, and whether
      // bash still knows the newest job after wait is one too.
      if (!started)
        line ("jobs");
      break;
    }
  }
  // Nothing left running behind the script.
  if (!ended)
    for (size_t k = 0; k < jobs.size (); k++)
      if (jobs[k].lasting && !jobs[k].killed)
        line ("kill -KILL %" + std::to_string (k + 1));
  return s;
}

} // namespace differential

#endif
