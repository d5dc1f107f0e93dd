// Runs the generator and the host as child processes.

#include "sample_fixture.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// Starts the generator or the host as a child process and hands back its exit code with everything
// it printed. Both the constructor and reconstruct build an argument list and go through
// run_command, which merges the environment, connects the child's output to one pipe, drains it
// and then collects the exit status. A project lives below the temporary root, so the truth file
// and the logs are found from the same two paths.
extern char **environ;

namespace sample_check {

RunResult run_command (const std::vector<std::string> &argv, const std::vector<std::string> &environment) {
	RunResult ret;
	std::vector<std::string> variables;
	for (char **e = environ; *e != nullptr; e++) {
		const std::string entry (*e);
		// The name keeps its equals sign, so an override of "PATH=" does not also drop "PATHX=".
		const std::string name = entry.substr (0, entry.find ('=') + 1);
		bool replaced = false;
		for (const std::string &v : environment)
			replaced = replaced || v.compare (0, name.size (), name) == 0;
		if (!replaced)
			variables.push_back (entry);
	}
	variables.insert (variables.end (), environment.begin (), environment.end ());
	// These pointers lead into the strings of variables, which must not change until the spawn is
	// done.
	std::vector<char *> env;
	for (std::string &v : variables)
		env.push_back (v.data ());
	env.push_back (nullptr);
	int pipe_fd[2];
	if (::pipe (pipe_fd) != 0)
		throw std::runtime_error (std::string ("pipe: ") + std::strerror (errno));
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init (&actions);
	posix_spawn_file_actions_adddup2 (&actions, pipe_fd[1], 1);
	posix_spawn_file_actions_adddup2 (&actions, pipe_fd[1], 2);
	posix_spawn_file_actions_addclose (&actions, pipe_fd[0]);
	posix_spawn_file_actions_addclose (&actions, pipe_fd[1]);
	std::vector<char *> args;
	for (const std::string &a : argv)
		args.push_back (const_cast<char *> (a.c_str ()));
	args.push_back (nullptr);
	pid_t pid = 0;
	// posix_spawn returns the error number itself, so the message below uses that value and not
	// errno.
	const int spawnError = ::posix_spawn (&pid, args[0], &actions, nullptr, args.data (), env.data ());
	posix_spawn_file_actions_destroy (&actions);
	::close (pipe_fd[1]);
	if (spawnError != 0) {
		::close (pipe_fd[0]);
		throw std::runtime_error ("cannot start " + argv[0] + ": " + std::strerror (spawnError));
	}
	char buffer[4096];
	// The output is drained before the wait: a child that fills the pipe would otherwise block for
	// good. The end is seen only once every write end is closed, the parent's own copy included.
	for (ssize_t n; (n = ::read (pipe_fd[0], buffer, sizeof (buffer))) != 0;) {
		if (n < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		ret.mOutput.append (buffer, std::size_t (n));
	}
	::close (pipe_fd[0]);
	int status = 0;
	while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {
	}
	// A child ended by a signal has no exit code and is reported as -1.
	ret.mExitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
	return ret;
}

const char *SampleProject::generator_path () {
	return ARDAN_SAMPLE_TOOL;
}

const char *SampleProject::host_path () {
	return ARDAN_HOST_TOOL;
}

SampleProject::SampleProject (const std::vector<std::string> &options) : mFolder (mRoot.path () / "sample") {
	std::vector<std::string> argv {generator_path (), mFolder.string ()};
	argv.insert (argv.end (), options.begin (), options.end ());
	const RunResult run = run_command (argv);
	if (run.mExitCode != 0)
		throw std::runtime_error ("ardan-sample failed (" + std::to_string (run.mExitCode) + "): " + run.mOutput);
}

const SampleTruth &SampleProject::truth () const {
	// An empty vector means not loaded yet. At most one element is ever added, so the returned
	// reference stays valid as long as the project.
	if (mTruth.empty ())
		mTruth.push_back (SampleTruth::load (mFolder));
	return mTruth.front ();
}

RunResult SampleProject::reconstruct (const std::vector<std::string> &processes, const std::vector<std::string> &environment) const {
	std::vector<std::string> argv {host_path (), "--log-folder", (mRoot.path () / "logs").string (), mFolder.string ()};
	argv.insert (argv.end (), processes.begin (), processes.end ());
	return run_command (argv, environment);
}

} // namespace sample_check
