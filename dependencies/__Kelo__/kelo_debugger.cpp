// The console service on POSIX: colours as ANSI escapes on a terminal only,
// writes that never raise SIGPIPE, the log file through StreamLoader.
#include "kelo_debugger.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace Kelo {

namespace {

// The held console: a descriptor ("null" below 0) and whether it is a terminal.
struct CONSOLE_HANDLE {
	int mFile = -1;
	bool mTerminal = false;
	// Opened by show, closed on release.
	bool mOwned = false;

	bool operator== (std::nullptr_t) const noexcept {
		return mFile < 0;
	}
};

struct LEVEL_PACK {
	Plain<char> mTag;
	Plain<char> mColour;
	EFLAG mOption;
};

// Windows attributes 7, 9, 12, 14, 10, 11 and 15 as ANSI colours.
constexpr LEVEL_PACK LEVEL_PRINT {"PRINT", "\033[37m", 1};
constexpr LEVEL_PACK LEVEL_FATAL {"FATAL", "\033[94m", 2};
constexpr LEVEL_PACK LEVEL_ERROR {"ERROR", "\033[91m", 3};
constexpr LEVEL_PACK LEVEL_WARN {"WARN", "\033[93m", 4};
constexpr LEVEL_PACK LEVEL_INFO {"INFO", "\033[92m", 5};
constexpr LEVEL_PACK LEVEL_DEBUG {"DEBUG", "\033[96m", 6};
constexpr LEVEL_PACK LEVEL_VERBOSE {"VERBOSE", "\033[97m", 7};

constexpr EFLAG OPTION_FLUSH = 8;
constexpr __int64 CONSOLE_BUFFER_SIZE = 8388608;

constexpr char COLOUR_RESET[] = "\033[0m";
constexpr char CLEAR_SCREEN[] = "\033[H\033[2J\033[3J";
constexpr char PAUSE_TEXT[] = "Press any key to continue . . . ";

// Writes the pieces in order, each whole unless the descriptor fails. A
// reader that went away gives EPIPE, never SIGPIPE: the signal is blocked
// for the writes and a SIGPIPE they raised is taken back.
void write_quietly (const int &file, const Buffer<char, ARGC<-4>> *pieces, const __int64 &count) noexcept {
	if (file < 0)
		return;
	const int saved_errno = errno;
	sigset_t pipe_set;
	sigemptyset (&pipe_set);
	sigaddset (&pipe_set, SIGPIPE);
	sigset_t pending;
	sigemptyset (&pending);
	sigpending (&pending);
	const bool was_pending = sigismember (&pending, SIGPIPE) == 1;
	sigset_t old_mask;
	pthread_sigmask (SIG_BLOCK, &pipe_set, &old_mask);
	bool failed = false;
	for (__int64 i = 0; i < count && !failed; i++) {
		const char *cursor = pieces[i].self ();
		__int64 left = pieces[i].size ();
		while (left > 0) {
			const std::size_t chunk = std::size_t (left < (__int64 (1) << 30) ? left : (__int64 (1) << 30));
			const ssize_t written = ::write (file, cursor, chunk);
			if (written < 0 && errno == EINTR)
				continue;
			if (written <= 0) {
				failed = true;
				break;
			}
			cursor += written;
			left -= __int64 (written);
		}
	}
	if (failed && !was_pending && errno == EPIPE) {
		const timespec no_wait {0, 0};
		while (sigtimedwait (&pipe_set, nullptr, &no_wait) < 0 && errno == EINTR) {
		}
	}
	pthread_sigmask (SIG_SETMASK, &old_mask, nullptr);
	errno = saved_errno;
}

Buffer<char, ARGC<-4>> view_of (const Plain<char> &text) {
	return Buffer<char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, text.text (), text.size ());
}

// One byte from a terminal, without waiting for a line end and without echo.
void read_one_key (const int &file) noexcept {
	termios saved {};
	const bool terminal = ::tcgetattr (file, &saved) == 0;
	if (terminal) {
		termios raw = saved;
		raw.c_lflag &= ~tcflag_t (ICANON | ECHO);
		raw.c_cc[VMIN] = 1;
		raw.c_cc[VTIME] = 0;
		::tcsetattr (file, TCSANOW, &raw);
	}
	char key = 0;
	while (::read (file, &key, 1) < 0 && errno == EINTR) {
	}
	if (terminal)
		::tcsetattr (file, TCSANOW, &saved);
}

} // namespace

class ConsoleService::Private::Implement final : public ConsoleService::Abstract {
public:
	Implement ()
		: mConsoleWriter (SharedRef<Buffer<char, ARGC<-1>>>::make (CONSOLE_BUFFER_SIZE)), mLogWriter (SharedRef<Buffer<char, ARGC<-1>>>::make (CONSOLE_BUFFER_SIZE)), mOptions (128) {
		mLimit = mLogWriter.size () - 8195;
	}

	__int64 limit () const override {
		return mLimit;
	}

	void enable (const EFLAG &option) override {
		if (option == 0)
			mOptions.clear ();
		mOptions.add (option, 0);
	}

	void disable (const EFLAG &option) override {
		const __int64 slot = mOptions.find (option);
		if (slot != VAR_NONE)
			mOptions.remove (slot);
	}

	void print (const TextWriter<char>::Binder &msg) override {
		write_level (LEVEL_PRINT, msg);
	}

	void fatal (const TextWriter<char>::Binder &msg) override {
		write_level (LEVEL_FATAL, msg);
	}

	void error (const TextWriter<char>::Binder &msg) override {
		write_level (LEVEL_ERROR, msg);
	}

	void warn (const TextWriter<char>::Binder &msg) override {
		write_level (LEVEL_WARN, msg);
	}

	void info (const TextWriter<char>::Binder &msg) override {
		write_level (LEVEL_INFO, msg);
	}

	void debug (const TextWriter<char>::Binder &msg) override {
		write_level (LEVEL_DEBUG, msg);
	}

	void verbose (const TextWriter<char>::Binder &msg) override {
		write_level (LEVEL_VERBOSE, msg);
	}

	void set_log_folder (const String<char> &folder) override {
		String<char> absolute;
		if (!folder.empty ())
			absolute = FileSystemProc::absolute_path (folder);
		if (!(absolute == mLogFolder) && mLogFile.exist ()) {
			mLogFile->flush ();
			mLogFile = AutoRef<StreamLoader> ();
		}
		mLogFolder = std::move (absolute);
	}

	// "[HH:MM:SS][TAG] : message" CR LF
	void write_log (const Buffer<char, ARGC<-4>> &tag, const TextWriter<char>::Binder &msg) override {
		TextWriter<char> writer = mLogWriter;
		writer.write ('[');
		write_time (writer);
		writer.write ("][");
		writer.write (tag);
		writer.write ("] : ");
		writer.write (msg);
		writer.write (ARGVAR<ARGVP<ARGC<3>>>);
		const __int64 length = writer.length ();
		writer.write_terminator ();
		write_log_file (Buffer<char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, writer.raw ().self (), length));
	}

	void show () override {
		if (mConsoleHandle.exist () && !(mConsoleHandle.to () == nullptr))
			return;
		mConsoleHandle = UniqueRef<CONSOLE_HANDLE> ();
		mConsoleHandle = UniqueRef<CONSOLE_HANDLE> (
			[] (CONSOLE_HANDLE &me) {
				if (::fcntl (STDOUT_FILENO, F_GETFD) >= 0) {
					me.mFile = STDOUT_FILENO;
				} else {
					me.mFile = ::open ("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
					me.mOwned = me.mFile >= 0;
				}
				dynamic_assert (me != nullptr);
				me.mTerminal = ::isatty (me.mFile) == 1;
			},
			[] (CONSOLE_HANDLE &me) {
				if (me.mOwned)
					::close (me.mFile);
			});
	}

	void hide () override {
		mConsoleHandle = UniqueRef<CONSOLE_HANDLE> ();
	}

	void pause () override {
		if (!mConsoleHandle.exist ())
			return;
		const CONSOLE_HANDLE &console = mConsoleHandle.to ();
		if (!console.mTerminal || ::isatty (STDIN_FILENO) != 1)
			return;
		const Buffer<char, ARGC<-4>> prompt[] = {view_of (LEVEL_PRINT.mColour), view_of (PAUSE_TEXT), view_of (COLOUR_RESET)};
		write_quietly (console.mFile, prompt, 3);
		read_one_key (STDIN_FILENO);
		const Buffer<char, ARGC<-4>> newline[] = {view_of ("\n")};
		write_quietly (console.mFile, newline, 1);
	}

	void clear () override {
		if (!mConsoleHandle.exist ())
			return;
		const CONSOLE_HANDLE &console = mConsoleHandle.to ();
		if (!console.mTerminal)
			return;
		const Buffer<char, ARGC<-4>> screen[] = {view_of (CLEAR_SCREEN)};
		write_quietly (console.mFile, screen, 1);
	}

private:
	// The message is composed once, for the console and for the log.
	void write_level (const LEVEL_PACK &level, const TextWriter<char>::Binder &msg) {
		if (mOptions.find (level.mOption) != VAR_NONE)
			return;
		TextWriter<char> writer = mConsoleWriter;
		writer.write (msg);
		const __int64 length = writer.length ();
		writer.write_terminator ();
		const Buffer<char, ARGC<-4>> text (ARGVAR<ARGVP<ARGC<0>>>, writer.raw ().self (), length);
		attach ();
		const CONSOLE_HANDLE &console = mConsoleHandle.to ();
		if (console.mTerminal) {
			const Buffer<char, ARGC<-4>> pieces[] = {view_of (level.mColour), text, view_of (COLOUR_RESET), view_of ("\n")};
			write_quietly (console.mFile, pieces, 4);
		} else {
			const Buffer<char, ARGC<-4>> pieces[] = {text, view_of ("\n")};
			write_quietly (console.mFile, pieces, 2);
		}
		if (mLogFolder.empty ())
			return;
		const ImplBinder<Buffer<char, ARGC<-4>>> entry (text);
		write_log (view_of (level.mTag), entry);
	}

	// The standard output as it is now; a closed one is held as null.
	void attach () {
		if (mConsoleHandle.exist ())
			return;
		mConsoleHandle = UniqueRef<CONSOLE_HANDLE> (
			[] (CONSOLE_HANDLE &me) {
				if (::fcntl (STDOUT_FILENO, F_GETFD) < 0)
					return;
				me.mFile = STDOUT_FILENO;
				me.mTerminal = ::isatty (STDOUT_FILENO) == 1;
			},
			[] (CONSOLE_HANDLE &) {});
	}

	static void write_time (TextWriter<char> &writer) {
		const auto calendar = TimePoint::now ().calendar ();
		for (__int64 i = 5; i <= 7; i++) {
			if (i > 5)
				writer.write (':');
			const __int64 field = calendar.get (i);
			if (field < 10)
				writer.write ('0');
			writer.write (field);
		}
	}

	// Appends to the open file; when there is none or the append fails, the
	// log rotates and the same line starts the new file. A failed open loses
	// the line and the next line tries again.
	void write_log_file (const Buffer<char, ARGC<-4>> &line) {
		if (mLogFolder.empty ())
			return;
		const Buffer<unsigned char, ARGC<-4>> bytes (ARGVAR<ARGVP<ARGC<0>>>, reinterpret_cast<const unsigned char *> (line.self ()), line.size ());
		const auto close_log = [&] () {
			mLogFile = AutoRef<StreamLoader> ();
			mLineWritten = false;
		};
		mLineWritten = false;
		_CALL_TRY_ (
			[&] () {
				if (mLineWritten || !mLogFile.exist ())
					return;
				mLogFile->write (bytes);
				mLineWritten = true;
			},
			close_log);
		_CALL_TRY_ (
			[&] () {
				if (mLineWritten)
					return;
				open_log_file ();
				mLogFile->write (bytes);
				mLineWritten = true;
			},
			close_log);
		if (mOptions.find (OPTION_FLUSH) != VAR_NONE && mLogFile.exist ())
			mLogFile->flush ();
	}

	// "console.old.log" goes, "console.log" becomes it, a new "console.log"
	// opens. A link named "console.log" that could not be moved is removed
	// (never what it points to): the log is written only inside its folder.
	void open_log_file () {
		const String<char> path = mLogFolder + String<char> (Plain<char> ("console.log"));
		const String<char> old_path = mLogFolder + String<char> (Plain<char> ("console.old.log"));
		FileSystemProc::erase_file (old_path);
		FileSystemProc::move_file (path, old_path);
		struct stat entry {};
		if (::lstat (&path.get (0), &entry) == 0 && S_ISLNK (entry.st_mode))
			::unlink (&path.get (0));
		mLogFile = AutoRef<StreamLoader>::make (path);
	}

	TextWriter<char> mConsoleWriter;
	TextWriter<char> mLogWriter;
	__int64 mLimit = 0;
	Set<EFLAG, ARGC<-2>> mOptions;
	UniqueRef<CONSOLE_HANDLE> mConsoleHandle;
	String<char> mLogFolder;
	AutoRef<StreamLoader> mLogFile;
	bool mLineWritten = false;
};

ConsoleService::ConsoleService () {
	auto implement = StrongRef<Private::Implement>::make ();
	mThis = implement.recast<Abstract> ();
}

} // namespace Kelo
