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
	const int r1x = errno;
	sigset_t rax;
	sigemptyset (&rax);
	sigaddset (&rax, SIGPIPE);
	sigset_t rbx;
	sigemptyset (&rbx);
	sigpending (&rbx);
	const bool r2x = sigismember (&rbx, SIGPIPE) == 1;
	sigset_t rcx;
	pthread_sigmask (SIG_BLOCK, &rax, &rcx);
	bool r3x = false;
	for (__int64 i = 0; i < count && !r3x; i++) {
		const char *r4x = pieces[i].self ();
		__int64 r5x = pieces[i].size ();
		while (r5x > 0) {
			const std::size_t r6x = std::size_t (r5x < (__int64 (1) << 30) ? r5x : (__int64 (1) << 30));
			const ssize_t r7x = ::write (file, r4x, r6x);
			if (r7x < 0 && errno == EINTR)
				continue;
			if (r7x <= 0) {
				r3x = true;
				break;
			}
			r4x += r7x;
			r5x -= __int64 (r7x);
		}
	}
	if (r3x && !r2x && errno == EPIPE) {
		const timespec r8x {0, 0};
		while (sigtimedwait (&rax, nullptr, &r8x) < 0 && errno == EINTR) {
		}
	}
	pthread_sigmask (SIG_SETMASK, &rcx, nullptr);
	errno = r1x;
}

Buffer<char, ARGC<-4>> view_of (const Plain<char> &text) {
	return Buffer<char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, text.text (), text.size ());
}

// One byte from a terminal, without waiting for a line end and without echo.
void read_one_key (const int &file) noexcept {
	termios rax {};
	const bool r1x = ::tcgetattr (file, &rax) == 0;
	if (r1x) {
		termios rbx = rax;
		rbx.c_lflag &= ~tcflag_t (ICANON | ECHO);
		rbx.c_cc[VMIN] = 1;
		rbx.c_cc[VTIME] = 0;
		::tcsetattr (file, TCSANOW, &rbx);
	}
	char r2x = 0;
	while (::read (file, &r2x, 1) < 0 && errno == EINTR) {
	}
	if (r1x)
		::tcsetattr (file, TCSANOW, &rax);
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
		const __int64 r1x = mOptions.find (option);
		if (r1x != VAR_NONE)
			mOptions.remove (r1x);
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
		String<char> rax;
		if (!folder.empty ())
			rax = FileSystemProc::absolute_path (folder);
		if (!(rax == mLogFolder) && mLogFile.exist ()) {
			mLogFile->flush ();
			mLogFile = AutoRef<StreamLoader> ();
		}
		mLogFolder = std::move (rax);
	}

	// "[HH:MM:SS][TAG] : message" CR LF
	void write_log (const Buffer<char, ARGC<-4>> &tag, const TextWriter<char>::Binder &msg) override {
		TextWriter<char> rax = mLogWriter;
		rax.write ('[');
		write_time (rax);
		rax.write ("][");
		rax.write (tag);
		rax.write ("] : ");
		rax.write (msg);
		rax.write (ARGVAR<ARGVP<ARGC<3>>>);
		const __int64 r1x = rax.length ();
		rax.write_terminator ();
		write_log_file (Buffer<char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, rax.raw ().self (), r1x));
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
		const CONSOLE_HANDLE &r1x = mConsoleHandle.to ();
		if (!r1x.mTerminal || ::isatty (STDIN_FILENO) != 1)
			return;
		const Buffer<char, ARGC<-4>> r2x[] = {view_of (LEVEL_PRINT.mColour), view_of (PAUSE_TEXT), view_of (COLOUR_RESET)};
		write_quietly (r1x.mFile, r2x, 3);
		read_one_key (STDIN_FILENO);
		const Buffer<char, ARGC<-4>> r3x[] = {view_of ("\n")};
		write_quietly (r1x.mFile, r3x, 1);
	}

	void clear () override {
		if (!mConsoleHandle.exist ())
			return;
		const CONSOLE_HANDLE &r1x = mConsoleHandle.to ();
		if (!r1x.mTerminal)
			return;
		const Buffer<char, ARGC<-4>> r2x[] = {view_of (CLEAR_SCREEN)};
		write_quietly (r1x.mFile, r2x, 1);
	}

private:
	// The message is composed once, for the console and for the log.
	void write_level (const LEVEL_PACK &level, const TextWriter<char>::Binder &msg) {
		if (mOptions.find (level.mOption) != VAR_NONE)
			return;
		TextWriter<char> rax = mConsoleWriter;
		rax.write (msg);
		const __int64 r1x = rax.length ();
		rax.write_terminator ();
		const Buffer<char, ARGC<-4>> r2x (ARGVAR<ARGVP<ARGC<0>>>, rax.raw ().self (), r1x);
		attach ();
		const CONSOLE_HANDLE &r3x = mConsoleHandle.to ();
		if (r3x.mTerminal) {
			const Buffer<char, ARGC<-4>> r4x[] = {view_of (level.mColour), r2x, view_of (COLOUR_RESET), view_of ("\n")};
			write_quietly (r3x.mFile, r4x, 4);
		} else {
			const Buffer<char, ARGC<-4>> r4x[] = {r2x, view_of ("\n")};
			write_quietly (r3x.mFile, r4x, 2);
		}
		if (mLogFolder.empty ())
			return;
		const ImplBinder<Buffer<char, ARGC<-4>>> r5x (r2x);
		write_log (view_of (level.mTag), r5x);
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
		const auto r1x = TimePoint::now ().calendar ();
		for (__int64 i = 5; i <= 7; i++) {
			if (i > 5)
				writer.write (':');
			const __int64 r2x = r1x.get (i);
			if (r2x < 10)
				writer.write ('0');
			writer.write (r2x);
		}
	}

	// Appends to the open file; when there is none or the append fails, the
	// log rotates and the same line starts the new file. A failed open loses
	// the line and the next line tries again.
	void write_log_file (const Buffer<char, ARGC<-4>> &line) {
		if (mLogFolder.empty ())
			return;
		const Buffer<unsigned char, ARGC<-4>> r1x (ARGVAR<ARGVP<ARGC<0>>>, reinterpret_cast<const unsigned char *> (line.self ()), line.size ());
		const auto r2x = [&] () {
			mLogFile = AutoRef<StreamLoader> ();
			mLineWritten = false;
		};
		mLineWritten = false;
		_CALL_TRY_ (
			[&] () {
				if (mLineWritten || !mLogFile.exist ())
					return;
				mLogFile->write (r1x);
				mLineWritten = true;
			},
			r2x);
		_CALL_TRY_ (
			[&] () {
				if (mLineWritten)
					return;
				open_log_file ();
				mLogFile->write (r1x);
				mLineWritten = true;
			},
			r2x);
		if (mOptions.find (OPTION_FLUSH) != VAR_NONE && mLogFile.exist ())
			mLogFile->flush ();
	}

	// "console.old.log" goes, "console.log" becomes it, a new "console.log"
	// opens. A link named "console.log" that could not be moved is removed
	// (never what it points to): the log is written only inside its folder.
	void open_log_file () {
		const String<char> r1x = mLogFolder + String<char> (Plain<char> ("console.log"));
		const String<char> r2x = mLogFolder + String<char> (Plain<char> ("console.old.log"));
		FileSystemProc::erase_file (r2x);
		FileSystemProc::move_file (r1x, r2x);
		struct stat entry {};
		if (::lstat (&r1x.get (0), &entry) == 0 && S_ISLNK (entry.st_mode))
			::unlink (&r1x.get (0));
		mLogFile = AutoRef<StreamLoader>::make (r1x);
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
	auto rax = StrongRef<Private::Implement>::make ();
	mThis = rax.recast<Abstract> ();
}

} // namespace Kelo
