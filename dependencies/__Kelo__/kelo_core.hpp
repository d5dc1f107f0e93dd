#pragma once

// Base core: literal slices, the one failure path, exception fences, type
// identity and type-verified references.

#include "kelo_compat.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cxxabi.h>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace Kelo {

// Compile-time integer; the size-class argument of buffers and containers.
template <__int64 N>
struct ARGC {
	static constexpr __int64 compile () noexcept {
		return N;
	}
};

// Names one variant of a class template: a type and a compile-time flag
// (AutoRef<SPECIALIZATION<T,ARGC<1>>> is the AutoRef of a copyable T).
template <class T, class FLAG>
struct SPECIALIZATION {};

// Type tags: carry a type, no value.
template <class T>
struct ARGV {};

template <class T>
struct ARGVP {};

// The tag function through which a type is passed by reference (never called).
template <class T>
inline void ARGVAR (const ARGV<T> &) noexcept {}

template <class T>
using ARGVF = void (const ARGV<T> &);

// No index, and a used allocator slot.
inline constexpr __int64 VAR_NONE = -1;
inline constexpr __int64 VAR_USED = -2;

// Absolute value that is defined for the most negative integer too (saturates).
template <class T>
constexpr T _ABS_ (const T &value) noexcept {
	if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
		if (value == std::numeric_limits<T>::min ())
			return std::numeric_limits<T>::max ();
	}
	return value < T (0) ? T (0) - value : value;
}

// A literal text slice: pointer and compile-time length (the NUL not counted).
template <class T>
class Plain {
public:
	template <std::size_t N>
	constexpr Plain (const T (&text)[N]) noexcept
		: mText (text), mLength (__int64 (N) - 1) {
		static_assert (N >= 1, "a literal includes its terminator");
	}

	constexpr const T *text () const noexcept {
		return mText;
	}

	constexpr __int64 size () const noexcept {
		return mLength;
	}

	constexpr const T &operator[] (__int64 index) const noexcept {
		return mText[index];
	}

private:
	const T *mText;
	__int64 mLength;
};

// The library exception: the assertion text, which has static storage and
// never changes, and what the layers above the failed check learnt about it
// on the way out (the file and the operating system's reason, a value, the
// node running, the process). Copies share that context; each addition
// makes a new one, so a copy kept by another thread never changes.
class KELO_EXPORT Exception {
public:
	struct CONTEXT_PACK {
		// "PointCloudProcess (point cloud)"
		std::string mProcess;
		// the node or action that was running
		std::string mStep;
		// the file an operation failed on, as it was named to that operation
		std::string mFile;
		// the operating system's reason ("No such file or directory"), and
		// its errno (0 when the reason is the library's own or there is none)
		std::string mReason;
		int mError = 0;
		// anything else that names the cause ("mThreadConcurrency = -1")
		std::string mDetail;
	};

	explicit constexpr Exception (const Plain<char> &what) noexcept
		: mText (what.text ()) {}

	// Throws a copy; the only place a Kelo::Exception is thrown.
	[[noreturn]] __attribute__ ((noinline, cold)) void raise () const {
		throw Exception (*this);
	}

	// The assertion text, exactly as the check wrote it.
	const char *what () const noexcept {
		return mText;
	}

	// Null while nothing was added.
	const CONTEXT_PACK *context () const noexcept {
		return mContext.get ();
	}

	// The file an operation failed on (null: none) and why, as an errno
	// value (0: no reason) or a text. The innermost file and the innermost
	// reason win: an outer layer adds what is still missing.
	Exception &about_file (const char *path, const int &error) noexcept {
		return merge_file (path, nullptr, error);
	}

	Exception &about_file (const char *path, const char *reason) noexcept {
		return merge_file (path, reason, 0);
	}

	Exception &about_file (const char *path, const std::string &reason) noexcept {
		return merge_file (path, reason.c_str (), 0);
	}

	// Replaces the file's name (an outer layer shortens it) and keeps its reason.
	Exception &rename_file (const std::string &path) noexcept {
		return amend ([&] (CONTEXT_PACK &context) { context.mFile = path; });
	}

	// Added after what an inner layer said, joined by "; ". A detail stays on
	// the failure's one line: a library's text that ends in a line break, or
	// holds one, is folded (trailing breaks and blanks dropped, inner breaks
	// as spaces).
	Exception &about (const std::string &detail) noexcept {
		return amend ([&] (CONTEXT_PACK &context) {
			std::string line = detail;
			while (!line.empty () && (line.back () == '\n' || line.back () == '\r' || line.back () == ' ' || line.back () == '\t'))
				line.pop_back ();
			for (char &i : line)
				if (i == '\n' || i == '\r')
					i = ' ';
			context.mDetail += (context.mDetail.empty () ? "" : "; ") + line;
		});
	}

	// The innermost step and process win.
	Exception &in_step (const std::string &step) noexcept {
		if (mContext != nullptr && !mContext->mStep.empty ())
			return *this;
		return amend ([&] (CONTEXT_PACK &context) { context.mStep = step; });
	}

	Exception &in_process (const std::string &process) noexcept {
		if (mContext != nullptr && !mContext->mProcess.empty ())
			return *this;
		return amend ([&] (CONTEXT_PACK &context) { context.mProcess = process; });
	}

	// One line: process, step, file, reason and detail, each present one
	// followed by ": ", then the assertion text.
	std::string describe () const {
		std::string ret;
		if (mContext != nullptr) {
			for (const std::string *i : {&mContext->mProcess, &mContext->mStep, &mContext->mFile, &mContext->mReason, &mContext->mDetail})
				if (!i->empty ())
					ret += *i + ": ";
		}
		return ret + mText;
	}

private:
	Exception &merge_file (const char *path, const char *reason, const int &error) noexcept {
		const bool add_file = path != nullptr && path[0] != 0 && (mContext == nullptr || mContext->mFile.empty ());
		const bool add_reason = (error != 0 || (reason != nullptr && reason[0] != 0)) && (mContext == nullptr || mContext->mReason.empty ());
		if (!add_file && !add_reason)
			return *this;
		return amend ([&] (CONTEXT_PACK &context) {
			if (add_file)
				context.mFile = path;
			if (add_reason) {
				context.mReason = reason != nullptr ? std::string (reason) : std::generic_category ().message (error);
				context.mError = error;
			}
		});
	}

	// A new context from the old one and change; without memory for it the
	// exception stays as it was.
	template <class CHANGE>
	Exception &amend (const CHANGE &change) noexcept {
		try {
			auto context = mContext == nullptr ? std::make_shared<CONTEXT_PACK> () : std::make_shared<CONTEXT_PACK> (*mContext);
			change (*context);
			mContext = std::move (context);
		} catch (...) {
		}
		return *this;
	}

	const char *mText;
	std::shared_ptr<const CONTEXT_PACK> mContext;
};

namespace Private {

template <std::size_t N>
struct AssertText {
	char mText[N];
};

// Length of a source path without its extension.
template <std::size_t N>
constexpr std::size_t path_stem_length (const char (&path)[N]) noexcept {
	const std::size_t size = N - 1;
	std::size_t name = 0;
	std::size_t dot = size;
	for (std::size_t i = 0; i < size; i++) {
		if (path[i] == '/') {
			name = i + 1;
			dot = size;
		} else if (path[i] == '.' && i > name) {
			dot = i;
		}
	}
	return dot;
}

template <std::size_t N>
constexpr char *append_text (char *out, const char (&text)[N], std::size_t count = N - 1) noexcept {
	for (std::size_t i = 0; i < count; i++)
		*out++ = text[i];
	return out;
}

inline constexpr char ASSERT_PREFIX[] = "dynamic_assert failed : ";
inline constexpr char ASSERT_AT[] = " : at ";
inline constexpr char ASSERT_IN[] = " in ";
inline constexpr char ASSERT_LINE[] = " ,";

// "dynamic_assert failed : " condition " : at " function " in " path " ," line
template <std::size_t P, std::size_t C, std::size_t F, std::size_t S, std::size_t L>
constexpr auto make_assert_text (const char (&condition)[C], const char (&function)[F], const char (&path)[S], const char (&line)[L]) noexcept {
	constexpr std::size_t size = (sizeof (ASSERT_PREFIX) - 1) + (C - 1) + (sizeof (ASSERT_AT) - 1) + (F - 1) + (sizeof (ASSERT_IN) - 1) + P + (sizeof (ASSERT_LINE) - 1) + (L - 1) + 1;
	AssertText<size> ret {};
	char *out = ret.mText;
	out = append_text (out, ASSERT_PREFIX);
	out = append_text (out, condition);
	out = append_text (out, ASSERT_AT);
	out = append_text (out, function);
	out = append_text (out, ASSERT_IN);
	out = append_text (out, path, P);
	out = append_text (out, ASSERT_LINE);
	out = append_text (out, line);
	*out = 0;
	return ret;
}

} // namespace Private
} // namespace Kelo

#define KELO_TEXT_OF_(...) #__VA_ARGS__
#define KELO_TEXT_(...) KELO_TEXT_OF_ (__VA_ARGS__)

// The one check. On failure, throws a Kelo::Exception whose text was built at
// compile time and lives in static storage; the failure path allocates nothing.
// clang-format off
#define KELO_ASSERT_TEXT_(...) ::Kelo::Private::make_assert_text<::Kelo::Private::path_stem_length (__FILE__)> (KELO_TEXT_ (__VA_ARGS__), __PRETTY_FUNCTION__, __FILE__, KELO_TEXT_ (__LINE__))
#define dynamic_assert(...) \
	do { \
		if (!(__VA_ARGS__)) [[unlikely]] { \
			static constexpr auto kelo_assert_text_ = KELO_ASSERT_TEXT_ (__VA_ARGS__); \
			::Kelo::Exception (::Kelo::Plain<char> (kelo_assert_text_.mText)).raise (); \
		} \
	} while (false)

// The same check, for an operation on the file at path (a const char *):
// the failure also names the file and the reason, an errno value (read in
// the failure branch, so errno itself is as the failed call left it) or a
// text.
#define dynamic_assert_file(path, reason, ...) \
	do { \
		if (!(__VA_ARGS__)) [[unlikely]] { \
			const auto kelo_assert_reason_ = (reason); \
			static constexpr auto kelo_assert_text_ = KELO_ASSERT_TEXT_ (__VA_ARGS__); \
			::Kelo::Exception (::Kelo::Plain<char> (kelo_assert_text_.mText)).about_file ((path), kelo_assert_reason_).raise (); \
		} \
	} while (false)

// The same check, for a failure that a detail explains (a std::string, formed
// only on failure), such as the setting and the value that cannot give a
// result: the detail is added as about () adds it.
#define dynamic_assert_about(detail, ...) \
	do { \
		if (!(__VA_ARGS__)) [[unlikely]] { \
			static constexpr auto kelo_assert_text_ = KELO_ASSERT_TEXT_ (__VA_ARGS__); \
			::Kelo::Exception (::Kelo::Plain<char> (kelo_assert_text_.mText)).about ((detail)).raise (); \
		} \
	} while (false)
// clang-format on

namespace Kelo {

// Runs proc; when it fails with a Kelo::Exception, runs fallback instead.
// Any other exception becomes the failure "false" (thread cancellation passes).
template <class A, class B>
inline void _CALL_TRY_ (A &&proc, B &&fallback) {
	try {
		proc ();
		return;
	} catch (const Exception &) {
	} catch (const abi::__forced_unwind &) {
		throw;
	} catch (...) {
		dynamic_assert (false);
	}
	fallback ();
}

// Root of every class with virtual operations.
class KELO_EXPORT Interface {
public:
	constexpr Interface () noexcept = default;
	constexpr Interface (const Interface &) noexcept = default;
	constexpr Interface &operator= (const Interface &) noexcept = default;
	virtual ~Interface () noexcept = default;
};

// Layout record of a type: alignment, size, and a text naming it.
struct TYPEABI {
	__int64 mAlign;
	__int64 mSize;
	const char *mName;
};

class TypeInfo : public Interface {
public:
	// The type id: the object's first word, the address of its class's table.
	virtual __int64 type_mid () const noexcept {
		__int64 ret;
		std::memcpy (&ret, static_cast<const void *> (this), sizeof (ret));
		return ret;
	}

	virtual TYPEABI type_abi () const noexcept = 0;
};

namespace Private {
template <std::size_t N>
struct NameText {
	char mText[N];
};

template <std::size_t N>
NameText<N> copy_name_text (const char (&text)[N]) noexcept {
	NameText<N> ret;
	std::memcpy (ret.mText, text, N);
	return ret;
}
} // namespace Private

// The class object of T.
template <class T>
class Class final : public TypeInfo {
public:
	TYPEABI type_abi () const noexcept override {
		// Built once, on first use, under the run time's one-time initialisation.
		static const auto kName = Private::copy_name_text (__PRETTY_FUNCTION__);
		return TYPEABI {__int64 (alignof (T)), __int64 (sizeof (T)), kName.mText};
	}

	// The same answers without an object at hand.
	static __int64 static_type_mid () noexcept {
		const Class object;
		return object.TypeInfo::type_mid ();
	}

	static TYPEABI static_type_abi () noexcept {
		return Class ().Class::type_abi ();
	}
};

// An untyped reference: address, type id and layout record of the value.
struct Reference {
	unsigned char mConst;
	void *mPointer;
	__int64 mTypeMid;
	TYPEABI mTypeABI;

	// The form every holder gives out for its value.
	template <class T>
	static Reference make (T &value) noexcept {
		using U = std::remove_const_t<T>;
		return Reference {std::is_const_v<T> ? (unsigned char) 1 : (unsigned char) 0, const_cast<U *> (std::addressof (value)), Class<U>::static_type_mid (), Class<U>::static_type_abi ()};
	}
};

// A Reference converted back to T after its layout and alignment were verified.
template <class T>
class SafeReference {
public:
	explicit SafeReference (const Reference &that) {
		using U = std::remove_const_t<T>;
		const bool r1x = that.mPointer != nullptr && (std::is_const_v<T> || that.mConst == 0) && layout_matches (that.mTypeABI, Class<U>::static_type_abi ());
		dynamic_assert (r1x);
		const auto aligned = aligned_or_null (that.mPointer);
		const auto &r2x = aligned;
		dynamic_assert (r2x != nullptr);
		mPointer = aligned;
	}

	T *self () const noexcept {
		return mPointer;
	}

	T &to () const noexcept {
		return *mPointer;
	}

private:
	static bool layout_matches (const TYPEABI &a, const TYPEABI &b) noexcept {
		return a.mAlign == b.mAlign && a.mSize == b.mSize;
	}

	static T *aligned_or_null (void *pointer) noexcept {
		if (reinterpret_cast<std::uintptr_t> (pointer) % alignof (T) != 0)
			return nullptr;
		return static_cast<T *> (pointer);
	}

	T *mPointer;
};

} // namespace Kelo
