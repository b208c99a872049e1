/*
 * Looks up login names away from the main thread and hands the answers back to it.
 * helper_account_lookup packs each request into a LookupJob owned by a GTask; look_up_in_thread
 * fills in the job's answers through answer_for, and look_up_done logs them and passes them to the
 * caller's callback. The job needs no lock, since the main thread touches it again only after the
 * worker has returned the task.
 */
#include "ui/accounts.hpp"

#include <gio/gio.h>

#include <memory>
#include <utility>

#include "directory/client.hpp"
#include "support/log.hpp"

namespace orlune::ui {

namespace {

constexpr std::string_view kLogTarget = "orlune_greeter::ui::accounts";

// One lookup on its way: asked for on the main thread, run on a worker
// thread, answered on the main thread.
struct LookupJob {
  std::vector<std::string> usernames;
  std::function<void(std::vector<DirectoryAnswer>)> done;
  std::string program;
  UserDiscoveryPaths paths;
  ListedAccounts listed;
  std::vector<DirectoryAnswer> answers;
};

// `found` and `failed` point into reply.reply, so moving reply.username into the answer leaves
// them intact.
DirectoryAnswer answer_for(directory::NamedReply reply, const LookupJob& job) {
  using namespace directory;
  if (auto* found = std::get_if<reply::Found>(&reply.reply)) {
    // Listed under the name that logged in here, whatever the directory's
    // spelling of it.
    found->entry.username = reply.username;
    if (auto user = listed_user_from(found->entry, job.paths, job.listed)) {
      return {std::move(reply.username), directory_answer::Listed{std::move(*user)}};
    }
    // The directory knows the account but listed_user_from gave no user for it, which is kept
    // apart from a name it does not know.
    return {std::move(reply.username), directory_answer::NotListed{}};
  }
  if (auto* failed = std::get_if<reply::Failed>(&reply.reply)) {
    return {std::move(reply.username), directory_answer::Failed{std::move(failed->reason)}};
  }
  return {std::move(reply.username), directory_answer::Unknown{}};
}

// One line for each kind of outcome that needs telling, with its names.
void log_answers(const std::vector<DirectoryAnswer>& answers) {
  std::string unknown, not_listed, failed, reason;
  const auto add = [](std::string& names, const std::string& name) {
    names += (names.empty() ? "" : ",") + name;
  };
  std::size_t listed = 0;
  for (const DirectoryAnswer& answer : answers) {
    if (std::holds_alternative<directory_answer::Listed>(answer.outcome)) ++listed;
    if (std::holds_alternative<directory_answer::Unknown>(answer.outcome))
      add(unknown, answer.username);
    if (std::holds_alternative<directory_answer::NotListed>(answer.outcome)) {
      add(not_listed, answer.username);
    }
    if (const auto* failure = std::get_if<directory_answer::Failed>(&answer.outcome)) {
      add(failed, answer.username);
      // Failures share one log line, so only the last reason is kept: if ann fails with "a" and
      // then bob with "b", users is "ann,bob" and error is "b".
      reason = failure->reason;
    }
  }
  log::info(kLogTarget, "directory accounts looked up",
            {log::bare("count", std::to_string(answers.size())),
             log::bare("listed", std::to_string(listed))});
  if (!unknown.empty()) {
    log::info(kLogTarget, "accounts no longer known, forgotten", {log::quoted("users", unknown)});
  }
  if (!not_listed.empty()) {
    log::info(kLogTarget, "accounts outside the listed ones", {log::quoted("users", not_listed)});
  }
  if (!failed.empty()) {
    log::warn(kLogTarget, "could not look up accounts",
              {log::quoted("users", failed), log::bare("error", reason)});
  }
}

void look_up_in_thread(GTask* task, gpointer, gpointer task_data, GCancellable*) {
  auto* job = static_cast<LookupJob*>(task_data);
  for (directory::NamedReply& reply : directory::look_up_accounts(job->program, job->usernames)) {
    job->answers.push_back(answer_for(std::move(reply), *job));
  }
  // Lets look_up_done run, so the answers must all be in the job by now. The TRUE is never read;
  // failures travel inside the answers.
  g_task_return_boolean(task, TRUE);
}

void look_up_done(GObject*, GAsyncResult* result, gpointer) {
  auto* job = static_cast<LookupJob*>(g_task_get_task_data(G_TASK(result)));
  // Logged first, because the move below takes the answers out of the job.
  log_answers(job->answers);
  job->done(std::move(job->answers));
}

}  // namespace

AccountLookup helper_account_lookup(UserDiscoveryPaths paths, ListedAccounts listed) {
  return [program = directory::account_lookup_program(), paths = std::move(paths),
          listed = std::move(listed)](std::vector<std::string> usernames,
                                      std::function<void(std::vector<DirectoryAnswer>)> done) {
    log::info(kLogTarget, "looking up directory accounts",
              {log::bare("count", std::to_string(usernames.size()))});
    GTask* task = g_task_new(nullptr, nullptr, look_up_done, nullptr);
    // program, paths and listed are copied from the captures, so the function can be called again
    // and each job has its own data on the worker thread.
    g_task_set_task_data(
        task, new LookupJob{std::move(usernames), std::move(done), program, paths, listed, {}},
        [](gpointer job) { delete static_cast<LookupJob*>(job); });
    g_task_run_in_thread(task, look_up_in_thread);
    // The running task holds a reference of its own, which keeps the job alive through
    // look_up_done.
    g_object_unref(task);
  };
}

}  // namespace orlune::ui
