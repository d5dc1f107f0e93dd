#pragma once

// The console and log service: seven message levels in their colours on the
// console, and one time-stamped line per message in "console.log" once the
// embedding application has set a log folder. One service per host process,
// reached through Singleton<ConsoleService>::instance ().

#include "kelo_filesystem.hpp"
#include "kelo_runtime.hpp"
#include "kelo_stream.hpp"

#include <tuple>
#include <type_traits>

namespace Kelo {

// An option of the console service: 1 to 7 silence a level, 8 flushes the
// log file after every line.
using EFLAG = __int64;

class ConsoleService {
public:
	class Abstract : public Interface {
	public:
		virtual __int64 limit () const = 0;
		virtual void enable (const EFLAG &option) = 0;
		virtual void disable (const EFLAG &option) = 0;
		virtual void print (const TextWriter<char>::Binder &msg) = 0;
		virtual void fatal (const TextWriter<char>::Binder &msg) = 0;
		virtual void error (const TextWriter<char>::Binder &msg) = 0;
		virtual void warn (const TextWriter<char>::Binder &msg) = 0;
		virtual void info (const TextWriter<char>::Binder &msg) = 0;
		virtual void debug (const TextWriter<char>::Binder &msg) = 0;
		virtual void verbose (const TextWriter<char>::Binder &msg) = 0;
		virtual void set_log_folder (const String<char> &folder) = 0;
		virtual void write_log (const Buffer<char, ARGC<-4>> &tag, const TextWriter<char>::Binder &msg) = 0;
		virtual void show () = 0;
		virtual void hide () = 0;
		virtual void pause () = 0;
		virtual void clear () = 0;
	};

	struct Private {
		class Implement;

		template <class... ARGS>
		class ImplBinder;

		// The argument kinds a message is made of.
		template <class A>
		static constexpr bool IS_ARGUMENT = std::is_same_v<A, Plain<char>> || std::is_same_v<A, String<char>> || std::is_same_v<A, Buffer<char, ARGC<-4>>> || (std::is_array_v<A> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<A>>, char>) || std::is_floating_point_v<A> || (std::is_integral_v<A> && !Kelo::Private::IS_CHARACTER<A>);
	};

	ConsoleService ();

	__int64 limit () {
		ScopedGuard<RecursiveMutex> guard (mMutex);
		return mThis.to ().limit ();
	}

	void enable (const EFLAG &option) {
		ScopedGuard<RecursiveMutex> guard (mMutex);
		mThis.to ().enable (option);
	}

	void disable (const EFLAG &option) {
		ScopedGuard<RecursiveMutex> guard (mMutex);
		mThis.to ().disable (option);
	}

	template <class... ARGS>
	void print (const ARGS &...args) {
		ScopedGuard<RecursiveMutex> guard (mMutex);
		const typename Private::template ImplBinder<ARGS...> message (args...);
		mThis.to ().print (message);
	}

	template <class... ARGS>
	void fatal (const ARGS &...args) {
		ScopedGuard<RecursiveMutex> guard (mMutex);
		const typename Private::template ImplBinder<ARGS...> message (args...);
		mThis.to ().fatal (message);
	}

	template <class... ARGS>
	void error (const ARGS &...args) {
		ScopedGuard<RecursiveMutex> guard (mMutex);
		const typename Private::template ImplBinder<ARGS...> message (args...);
		mThis.to ().error (message);
	}

	template <class... ARGS>
	void warn (const ARGS &...args) {
		ScopedGuard<RecursiveMutex> guard (mMutex);
		const typename Private::template ImplBinder<ARGS...> message (args...);
		mThis.to ().warn (message);
	}

	template <class... ARGS>
	void info (const ARGS &...args) {
		ScopedGuard<RecursiveMutex> guard (mMutex);
		const typename Private::template ImplBinder<ARGS...> message (args...);
		mThis.to ().info (message);
	}

	template <class... ARGS>
	void debug (const ARGS &...args) {
		ScopedGuard<RecursiveMutex> guard (mMutex);
		const typename Private::template ImplBinder<ARGS...> message (args...);
		mThis.to ().debug (message);
	}

	template <class... ARGS>
	void verbose (const ARGS &...args) {
		ScopedGuard<RecursiveMutex> guard (mMutex);
		const typename Private::template ImplBinder<ARGS...> message (args...);
		mThis.to ().verbose (message);
	}

	// The folder of "console.log"; an empty folder stops the log.
	void set_log_folder (const String<char> &folder) {
		ScopedGuard<RecursiveMutex> guard (mMutex);
		mThis.to ().set_log_folder (folder);
	}

	// Attaches the standard output (or the process's terminal when it is closed).
	void show () {
		ScopedGuard<RecursiveMutex> guard (mMutex);
		mThis.to ().show ();
	}

	// Lets the console go; the next message attaches the standard output anew.
	void hide () {
		ScopedGuard<RecursiveMutex> guard (mMutex);
		mThis.to ().hide ();
	}

	// Waits for one key when the console and the standard input are terminals.
	void pause () {
		ScopedGuard<RecursiveMutex> guard (mMutex);
		mThis.to ().pause ();
	}

	// Clears the screen when the console is a terminal.
	void clear () {
		ScopedGuard<RecursiveMutex> guard (mMutex);
		mThis.to ().clear ();
	}

private:
	RecursiveMutex mMutex;
	StrongRef<Abstract> mThis;
};

// Holds the arguments of one call by reference and writes them in order.
template <class... ARGS>
class ConsoleService::Private::ImplBinder final : public TextWriter<char>::Binder {
	static_assert ((IS_ARGUMENT<ARGS> && ...), "a message is made of texts, integers and reals");

public:
	explicit ImplBinder (const ARGS &...args) noexcept
		: mArgs (args...) {}

	void write_to (TextWriter<char> &writer) const override {
		std::apply ([&] (const auto &...item) { (write_item (writer, item), ...); }, mArgs);
	}

private:
	template <class A>
	static void write_item (TextWriter<char> &writer, const A &item) {
		if constexpr (std::is_array_v<A>)
			writer.write (Plain<char> (item));
		else
			writer.write (item);
	}

	std::tuple<const ARGS &...> mArgs;
};

} // namespace Kelo
