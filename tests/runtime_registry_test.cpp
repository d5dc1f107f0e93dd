/*
 * Checks the registry that hands out one object per type, from the text of its keys up to sharing
 * between separately loaded modules. Type names form the keys, an engine maps keys to entries, and
 * GlobalStatic and Singleton return the objects. The module tests load two shared libraries and
 * compare the addresses they return with those of the host or of each other. Scenarios that depend
 * on who touches the registry first run in a child process and report through its exit code.
 */
#include "kelo_debugger.hpp"
#include "kelo_test.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using Kelo::ConsoleService;
using Kelo::GlobalStatic;
using Kelo::GlobalStaticEngine;
using Kelo::RandomService;
using Kelo::Singleton;
using Kelo::TypeNameInvokeProc;
using kelo_test::read_file;
using kelo_test::TempFolder;

// Copies the text into a std::string by address and length. An empty text returns early, so get
// (0) is asked just of a text that has a first character.
std::string text_of (const Kelo::String<char> &text) {
	if (text.empty ())
		return std::string ();
	return std::string (&text.get (0), std::size_t (text.length ()));
}

template <class T>
std::string name_of () {
	return text_of (TypeNameInvokeProc::typeid_name_from_func<T> ().mName);
}

TEST (RegistryTypeName, WholeNameOfEveryKind) {
	EXPECT_EQ (name_of<ConsoleService> (), "Kelo::ConsoleService");
	EXPECT_EQ (name_of<Singleton<ConsoleService>> (), "Kelo::Singleton<Kelo::ConsoleService>");
	// The extra parentheses keep the macro from splitting its argument at the commas of the
	// template list.
	EXPECT_EQ ((name_of<Kelo::Buffer<char, Kelo::ARGC<-4>>> ()), "Kelo::Buffer<char, Kelo::ARGC<-4> >");
	EXPECT_EQ (name_of<const char *> (), "const char*");
	EXPECT_EQ (name_of<int> (), "int");
	// Each call builds its own string.
	const auto first = TypeNameInvokeProc::typeid_name_from_func<RandomService> ();
	const auto second = TypeNameInvokeProc::typeid_name_from_func<RandomService> ();
	EXPECT_TRUE (first.mName == second.mName);
	// Both strings are still alive here, so different addresses mean separate storage.
	EXPECT_NE (&first.mName.get (0), &second.mName.get (0));
}

TEST (RegistryKey, ServiceKeys) {
	EXPECT_EQ (text_of (GlobalStatic<Singleton<ConsoleService>>::key_text ()), "template 'Kelo::Singleton<Kelo::ConsoleService>'<class 'Kelo::ConsoleService'>");
	EXPECT_EQ (text_of (GlobalStatic<Singleton<RandomService>>::key_text ()), "template 'Kelo::Singleton<Kelo::RandomService>'<class 'Kelo::RandomService'>");
	EXPECT_EQ (text_of (GlobalStatic<int>::key_text ()), "class 'int'");
}

// Keys that share a hash still get entries of their own.
TEST (RegistryEngine, EntriesMatchByText) {
	// A local engine keeps these keys and the length checks apart from the engine the process
	// shares.
	GlobalStaticEngine::THIS_PACK engine;
	const Kelo::String<char> alpha ("alpha");
	const Kelo::String<char> beta ("beta");
	const Kelo::String<char> gamma ("gamma");
	EXPECT_EQ (engine.find (alpha), nullptr);
	auto *const a = engine.insert (alpha);
	auto *const b = engine.insert (beta);
	ASSERT_NE (a, nullptr);
	ASSERT_NE (b, nullptr);
	EXPECT_NE (a, b);
	// Inserting a known key returns its existing entry, so the length below is 2 after three
	// inserts.
	EXPECT_EQ (engine.insert (alpha), a);
	EXPECT_EQ (engine.find (beta), b);
	EXPECT_EQ (engine.mClazzList.length (), 2);
	// Passing the hash of alpha with the text gamma forces a collision, which real keys would
	// rarely give.
	auto *const c = engine.insert (gamma, alpha.hash ());
	EXPECT_NE (c, a);
	EXPECT_EQ (engine.find (gamma, alpha.hash ()), c);
	EXPECT_EQ (engine.find (alpha), a);
	// The hash is present but neither text stored under it is delta, so a match on the hash alone
	// would wrongly return an entry.
	EXPECT_EQ (engine.find (Kelo::String<char> ("delta"), alpha.hash ()), nullptr);
	EXPECT_TRUE (c->mName == gamma);
	EXPECT_EQ (engine.mClazzList.length (), 3);
}

// Number of constructions of Flaky that still have to fail. With 1, the first throws and the next
// succeeds.
int gFlakyFailures = 1;

struct Flaky {
	Flaky () {
		if (gFlakyFailures > 0) {
			// Counted down before the raise, as nothing after the throw would run and every retry
			// would fail too.
			gFlakyFailures--;
			Kelo::Exception (Kelo::Plain<char> ("flaky")).raise ();
		}
	}
};

// A failed creation leaves nothing behind: the next call creates the object.
TEST (RegistryStatic, FailedCreationIsRetried) {
	EXPECT_THROW (GlobalStatic<Flaky>::unique (), Kelo::Exception);
	Flaky *created = nullptr;
	EXPECT_NO_THROW (created = &GlobalStatic<Flaky>::unique ());
	// The same address shows that the retry's object was kept and not built again.
	EXPECT_EQ (&GlobalStatic<Flaky>::unique (), created);
}

TEST (RegistryStatic, OneObjectPerKey) {
	auto &console = Singleton<ConsoleService>::instance ();
	auto &random = Singleton<RandomService>::instance ();
	EXPECT_EQ (&Singleton<ConsoleService>::instance (), &console);
	EXPECT_EQ (&Singleton<RandomService>::instance (), &random);
	EXPECT_NE (static_cast<void *> (&console), static_cast<void *> (&random));
}

// Holds a loaded library and its entry points as plain pointers. There is no destructor, so the
// owner calls unload (), and a copy would share the same handle.
struct MODULE {
	void *mHandle = nullptr;
	void *(*mConsole) () = nullptr;
	void *(*mRandom) () = nullptr;
	void *(*mEngine) () = nullptr;
	void (*mInfo) (const char *) = nullptr;
	void (*mSetLogFolder) (const char *) = nullptr;

	explicit MODULE (const char *path) {
		// RTLD_LOCAL keeps the symbols of one module from serving later loaded ones, so the two
		// copies of the library stay separate. RTLD_NOW makes an unresolved function fail here and
		// not at its first call.
		mHandle = ::dlopen (path, RTLD_NOW | RTLD_LOCAL);
		if (mHandle == nullptr)
			return;
		mConsole = reinterpret_cast<void *(*) ()> (::dlsym (mHandle, "kelo_module_console"));
		mRandom = reinterpret_cast<void *(*) ()> (::dlsym (mHandle, "kelo_module_random"));
		mEngine = reinterpret_cast<void *(*) ()> (::dlsym (mHandle, "kelo_module_engine"));
		mInfo = reinterpret_cast<void (*) (const char *)> (::dlsym (mHandle, "kelo_module_info"));
		mSetLogFolder = reinterpret_cast<void (*) (const char *)> (::dlsym (mHandle, "kelo_module_set_log_folder"));
	}

	// One check covers both a failed open and a missing export, since either leaves a null
	// pointer.
	bool loaded () const {
		return mHandle != nullptr && mConsole != nullptr && mRandom != nullptr && mEngine != nullptr && mInfo != nullptr && mSetLogFolder != nullptr;
	}

	// Clearing the handle makes a second call harmless and loaded () false. The function pointers
	// keep their old values and must not be called afterwards.
	void unload () {
		if (mHandle != nullptr)
			::dlclose (mHandle);
		mHandle = nullptr;
	}
};

// The host and two modules, each with its own copy of the library, share
// one console, one random service and one log file.
TEST (RegistryModules, ShareOneConsoleAndOneLog) {
	MODULE a (KELO_MODULE_A);
	MODULE b (KELO_MODULE_B);
	ASSERT_TRUE (a.loaded ()) << ::dlerror ();
	ASSERT_TRUE (b.loaded ()) << ::dlerror ();
	auto &console = Singleton<ConsoleService>::instance ();
	EXPECT_EQ (a.mConsole (), &console);
	EXPECT_EQ (b.mConsole (), &console);
	EXPECT_EQ (a.mRandom (), &Singleton<RandomService>::instance ());
	EXPECT_EQ (b.mRandom (), &Singleton<RandomService>::instance ());
	EXPECT_EQ (a.mEngine (), &GlobalStaticEngine::static_unique ());
	EXPECT_EQ (b.mEngine (), &GlobalStaticEngine::static_unique ());

	const TempFolder folder ("kelo_registry");
	// The folder is set through module a alone, so finding the lines of b and the host in its log
	// shows that they write through the same console.
	a.mSetLogFolder (folder.path ().c_str ());
	b.mInfo ("from module b");
	a.mInfo ("from module a");
	console.info ("from the host");
	console.set_log_folder (Kelo::String<char> ());
	const std::string log = read_file (folder.path () / "console.log");
	const auto pb = log.find ("] : from module b\r\n");
	const auto pa = log.find ("] : from module a\r\n");
	const auto ph = log.find ("] : from the host\r\n");
	EXPECT_NE (pb, std::string::npos) << log;
	EXPECT_NE (pa, std::string::npos) << log;
	EXPECT_NE (ph, std::string::npos) << log;
	// The three checks above are needed: npos is the largest size, so a missing host line would
	// still pass this order test.
	EXPECT_TRUE (pb < pa && pa < ph) << log;
	a.unload ();
	b.unload ();
}

// In a fresh process: the module that created the console unloads first;
// the other one keeps using it.
void creator_unloads_first () {
	MODULE a (KELO_MODULE_A);
	MODULE b (KELO_MODULE_B);
	// The exit code names the step that failed: 2 for loading, 3 for differing consoles, 4 for a
	// missing log line.
	if (!a.loaded () || !b.loaded ())
		std::exit (2);
	// Module a has to ask first, which makes it the creator whose code is unloaded below.
	void *const consoleOfA = a.mConsole ();
	void *const consoleOfB = b.mConsole ();
	if (consoleOfA != consoleOfB)
		std::exit (3);
	bool logged = false;
	{
		// std::exit does not destroy local objects, so the inner block ends the life of the folder
		// before the process leaves.
		const TempFolder folder ("kelo_registry");
		b.mSetLogFolder (folder.path ().c_str ());
		a.unload ();
		b.mInfo ("after the creator left");
		b.mSetLogFolder ("");
		b.unload ();
		logged = read_file (folder.path () / "console.log").find ("] : after the creator left\r\n") != std::string::npos;
	}
	std::exit (logged ? 0 : 4);
}

TEST (RegistryModules, CreatorUnloadsFirst) {
	// The threadsafe style runs the test binary anew for the child, so no registry state from
	// earlier tests is carried over.
	GTEST_FLAG_SET (death_test_style, "threadsafe");
	EXPECT_EXIT (creator_unloads_first (), ::testing::ExitedWithCode (0), "");
}

// In a fresh process: two modules race on the first publish and end with one engine.
void racing_first_publish () {
	MODULE a (KELO_MODULE_A);
	MODULE b (KELO_MODULE_B);
	if (!a.loaded () || !b.loaded ())
		std::exit (2);
	// Start gate: each thread adds one and spins until the count is 2, so neither asks for its
	// engine before both are running.
	std::atomic<int> ready {0};
	void *ea = nullptr;
	void *eb = nullptr;
	const auto run = [&] (MODULE &module, void *&engine) {
		ready.fetch_add (1);
		while (ready.load () < 2) {
		}
		engine = module.mEngine ();
	};
	// std::thread copies its arguments, so std::ref is needed for the results to reach ea and eb.
	// Each thread writes its own variable, read after the joins.
	std::thread ta (run, std::ref (a), std::ref (ea));
	std::thread tb (run, std::ref (b), std::ref (eb));
	ta.join ();
	tb.join ();
	// The host asks for its engine after the race; asking earlier would publish one and leave the
	// modules nothing to race for.
	if (ea == nullptr || ea != eb || ea != &GlobalStaticEngine::static_unique ())
		std::exit (3);
	if (a.mConsole () != b.mConsole ())
		std::exit (4);
	std::exit (0);
}

TEST (RegistryModulesThread, RacingFirstPublish) {
	GTEST_FLAG_SET (death_test_style, "threadsafe");
	EXPECT_EXIT (racing_first_publish (), ::testing::ExitedWithCode (0), "");
}

} // namespace
