#pragma once

// Text strings of every character kind (ANSI char, UTF-8 unsigned char,
// UTF-16 char16_t, UTF-32 char32_t) and the conversions between them.

#include "kelo_array.hpp"
#include "kelo_basic.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace Kelo {

// The longest C string a string is built from.
using DEFAULT_HUGESTRING_SIZE = ARGC<8388607>;

// Character units by encoding.
using STRA = char;
using STRU8 = unsigned char;
using STRUA = unsigned char;
using STRU16 = char16_t;
using STRU32 = char32_t;

// An unsigned 64-bit word (bit patterns).
using DATA = std::uint64_t;

// The float range.
inline constexpr double VAL32_MAX = 3.4028234663852886e38;
inline constexpr double VAL32_MIN = -3.4028234663852886e38;

namespace Private {

// A narrow literal's bytes as unsigned characters, in static storage.
template <std::size_t N>
struct LiteralText {
	unsigned char mText[N];

	constexpr LiteralText (const char (&text)[N]) noexcept {
		for (std::size_t i = 0; i < N; i++)
			mText[i] = static_cast<unsigned char> (text[i]);
	}
};

template <LiteralText T>
inline constexpr auto LITERAL_STORAGE = T;

} // namespace Private

inline namespace Literals {

// "abc"_u8 is the UTF-8 literal slice of "abc".
template <Private::LiteralText T>
constexpr Plain<unsigned char> operator""_u8 () noexcept {
	return Plain<unsigned char> (Private::LITERAL_STORAGE<T>.mText);
}

} // namespace Literals

template <class>
class TextWriter;

template <class ITEM, class SIZE = ARGC<-2>>
class String;

// Owned text with its terminator inside the storage. Without storage, or N >= 1
// elements holding the text, a 0 and possibly more zeros; the last element
// is never written.
template <class ITEM>
class String<ITEM, ARGC<-2>> {
public:
	using UITEM = std::make_unsigned_t<ITEM>;

	// Walks a string through its verified access.
	class Iterator {
	public:
		explicit Iterator (const String &string, const __int64 &index = 0) noexcept
			: mString (string), mIndex (index) {}

		const ITEM &peek () const {
			return mString.to ().get (mIndex);
		}

		void next () noexcept {
			mIndex++;
		}

		__int64 index () const noexcept {
			return mIndex;
		}

	private:
		PhanRef<const String> mString;
		__int64 mIndex;
	};

	constexpr String () noexcept = default;
	String (const String &) = default;
	String (String &&) noexcept = default;
	String &operator= (const String &) = default;
	String &operator= (String &&) noexcept = default;
	~String () = default;

	// A C string; null or empty gives no storage.
	template <class P>
		requires (std::is_same_v<P, const ITEM *> || std::is_same_v<P, ITEM *>)
	String (P text) {
		if (text == nullptr)
			return;
		assign_text (text, plain_string_length (text));
	}

	String (const Plain<ITEM> &text) {
		assign_text (text.text (), text.size ());
	}

	// An empty text with room for size_ characters.
	explicit String (const __int64 &size_) {
		if (size_ == 0)
			return;
		const __int64 cells = size_ < std::numeric_limits<__int64>::max () ? size_ + 1 : size_;
		mString = Buffer<ITEM, ARGC<-2>> (cells);
	}

	// A builder: runs the function on a text writer over fresh scratch storage.
	explicit String (const Function<void (TextWriter<ITEM> &)> &proc);

	// Index of the first 0 within the longest C string, measured once.
	static __int64 plain_string_length (const ITEM *text) {
		constexpr __int64 limit = DEFAULT_HUGESTRING_SIZE::compile () + 1;
		__int64 ret = 0;
		if constexpr (sizeof (ITEM) == 1) {
			ret = __int64 (::strnlen (reinterpret_cast<const char *> (text), std::size_t (limit)));
		} else {
			while (ret < limit && text[ret] != 0)
				ret++;
		}
		dynamic_assert (ret >= 0 && ret <= DEFAULT_HUGESTRING_SIZE::compile ());
		return ret;
	}

	// Capacity in characters: the element count less the last one.
	__int64 size () const noexcept {
		return mString.size () > 0 ? mString.size () - 1 : 0;
	}

	// Index of the first 0.
	__int64 length () const noexcept {
		if (mString.size () == 0)
			return 0;
		return terminator_index (mString.self (), mString.size ());
	}

	bool empty () const noexcept {
		return mString.size () == 0 || mString.self ()[0] == ITEM (0);
	}

	ITEM &get (const __int64 &index) & {
		dynamic_assert (index >= 0 && index < size ());
		return mString.get (index);
	}

	const ITEM &get (const __int64 &index) const & {
		dynamic_assert (index >= 0 && index < size ());
		return mString.get (index);
	}

	// The text without its terminator (an empty view for an empty text).
	Buffer<ITEM, ARGC<-4>> raw () const & {
		dynamic_assert (mString.size () > 0);
		return Buffer<ITEM, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, mString.self (), length ());
	}

	// The whole capacity, writable: everything but the last element.
	Buffer<ITEM, ARGC<-5>> raw () & {
		dynamic_assert (mString.size () > 0);
		return Buffer<ITEM, ARGC<-5>> (ARGVAR<ARGVP<ARGC<0>>>, mString.self (), size ());
	}

	void raw () && = delete;

	// 64-bit FNV-1a of the text, top bit cleared.
	__int64 hash () const {
		const auto view = raw ();
		return BasicProc::mem_hash (view.self (), view.size ());
	}

	// -1, 0 or 1; characters compared as unsigned values. A string without
	// storage sorts before every string with storage.
	__int64 compare (const String &that) const {
		const __int64 sa = size ();
		const __int64 sb = that.size ();
		if (sa == 0)
			return sb > 0 ? -1 : 0;
		if (sb == 0)
			return 1;
		const ITEM *const a = mString.self ();
		const ITEM *const b = that.mString.self ();
		__int64 i = 0;
		while (a[i] != ITEM (0) && a[i] == b[i])
			i++;
		if (UITEM (a[i]) < UITEM (b[i]))
			return -1;
		if (UITEM (a[i]) > UITEM (b[i]))
			return 1;
		return 0;
	}

	// The literal and its terminator, whatever the capacity.
	bool operator== (const Plain<ITEM> &that) const {
		if (mString.size () < that.size () + 1)
			return false;
		if (mString.self () == that.text ())
			return true;
		return BasicProc::mem_equal (mString.self (), that.text (), that.size () + 1);
	}

	template <std::size_t N>
	bool operator== (const ITEM (&that)[N]) const {
		return *this == Plain<ITEM> (that);
	}

	// The texts; a string without storage equals an empty text.
	bool operator== (const String &that) const {
		const __int64 len = length ();
		if (len != that.length ())
			return false;
		return BasicProc::mem_equal (mString.self (), that.mString.self (), len);
	}

	// Characters lb to rb, both included; nothing when rb < lb.
	String segment (const __int64 &lb, const __int64 &rb) const {
		String ret;
		if (rb < lb)
			return ret;
		dynamic_assert (lb >= 0 && lb < size ());
		dynamic_assert (rb >= 0 && rb < size ());
		const __int64 count = rb - lb + 1;
		ret.mString = Buffer<ITEM, ARGC<-2>> (count + 1);
		BasicProc::mem_copy (ret.mString.self (), mString.self () + lb, count);
		return ret;
	}

	String operator+ (const String &that) const {
		return joined (mString.self (), length (), that.mString.self (), that.length ());
	}

	String &operator+= (const String &that) {
		append (that.mString.self (), that.length ());
		return *this;
	}

	String &operator+= (const Plain<ITEM> &that) {
		append (that.text (), that.size ());
		return *this;
	}

	// Builds one text of its arguments through a text writer: strings,
	// literals and integers in decimal. At most 8,194 characters.
	template <class... ARGS>
	static String concat (const ARGS &...args);

private:
	static __int64 terminator_index (const ITEM *text, const __int64 &count) noexcept {
		if constexpr (sizeof (ITEM) == 1) {
			const void *const hit = std::memchr (text, 0, std::size_t (count));
			return hit == nullptr ? VAR_NONE : __int64 (static_cast<const ITEM *> (hit) - text);
		} else {
			for (__int64 i = 0; i < count; i++)
				if (text[i] == ITEM (0))
					return i;
			return VAR_NONE;
		}
	}

	void assign_text (const ITEM *text, const __int64 &len) {
		if (len == 0)
			return;
		Buffer<ITEM, ARGC<-2>> storage (len + 1);
		BasicProc::mem_copy (storage.self (), text, len);
		mString = std::move (storage);
	}

	static String joined (const ITEM *a, const __int64 &la, const ITEM *b, const __int64 &lb) {
		String ret;
		if (la + lb == 0)
			return ret;
		ret.mString = Buffer<ITEM, ARGC<-2>> (la + lb + 1);
		BasicProc::mem_copy (ret.mString.self (), a, la);
		BasicProc::mem_copy (ret.mString.self () + la, b, lb);
		return ret;
	}

	// In place when the capacity holds both texts, else into new storage of
	// exactly the combined length (the old text stays if that fails).
	void append (const ITEM *text, const __int64 &len) {
		const __int64 used = length ();
		if (mString.size () > 0 && size () >= used + len) {
			BasicProc::mem_copy (mString.self () + used, text, len);
			mString.get (used + len) = ITEM (0);
			return;
		}
		*this = joined (mString.self (), used, text, len);
	}

	Buffer<ITEM, ARGC<-2>> mString;
};

// The regime of the ANSI code page: the current locale's codeset, or the
// one a test forces.
class LocaleStaticProc {
public:
	// The codeset name; a forced one first.
	static const char *static_locale_codeset () noexcept;

	// Code page 936 for GBK, GB2312, GB18030 and CP936; UTF-8 otherwise,
	// the "C" and POSIX locales included.
	static bool static_locale_cp936 (const char *codeset) noexcept;

	// Test seam: a codeset name with static storage replaces the locale's
	// (null returns to the locale).
	static void static_locale_force_codeset (const char *codeset) noexcept;
};

namespace Private {

// The lenient UTF-8 decoder: a stray continuation byte starts a two-byte
// sequence, any byte up to 0xBF continues one, 0xFE, 0xFF and a lead byte
// inside a sequence fail (false). A text ending inside a sequence gives "?".
template <class EMIT>
inline bool utf8_decode (const unsigned char *src, const __int64 &len, EMIT &&emit) {
	std::uint32_t a = 0;
	int k = 0;
	for (__int64 i = 0; i < len; i++) {
		const std::uint32_t b = src[i];
		if (k == 0) {
			if (b <= 0x7F) {
				emit (b);
				continue;
			}
			if (b <= 0xDF) {
				a = b & 0x1F;
				k = 1;
			} else if (b <= 0xEF) {
				a = b & 0x0F;
				k = 2;
			} else if (b <= 0xF7) {
				a = b & 0x07;
				k = 3;
			} else if (b <= 0xFB) {
				a = b & 0x03;
				k = 4;
			} else if (b <= 0xFD) {
				a = b & 0x01;
				k = 5;
			} else {
				return false;
			}
			continue;
		}
		if (b >= 0xC0)
			return false;
		a = (a << 6) | (b & 0x3F);
		if (--k == 0)
			emit (a);
	}
	if (k > 0)
		emit (std::uint32_t ('?'));
	return true;
}

// UTF-16 units to code points: a pair joins, a lone low surrogate passes as
// it is, a high surrogate before anything else fails (false). A text ending
// after a high surrogate gives "?".
template <class UNIT, class EMIT>
inline bool utf16_decode (const UNIT *src, const __int64 &len, EMIT &&emit) {
	std::uint32_t h = 0;
	bool pending = false;
	for (__int64 i = 0; i < len; i++) {
		const std::uint32_t c = std::uint16_t (src[i]);
		if (pending) {
			if (c < 0xDC00 || c > 0xDFFF)
				return false;
			emit (((h << 10) | (c & 0x3FF)) + 0x10000);
			pending = false;
			continue;
		}
		if (c >= 0xD800 && c <= 0xDBFF) {
			h = c & 0x3FF;
			pending = true;
			continue;
		}
		emit (c);
	}
	if (pending)
		emit (std::uint32_t ('?'));
	return true;
}

// One code point as UTF-8; beyond U+10FFFF "?".
inline __int64 utf8_encode (const std::uint32_t &c, unsigned char *out) noexcept {
	if (c <= 0x7F) {
		out[0] = static_cast<unsigned char> (c);
		return 1;
	}
	if (c <= 0x7FF) {
		out[0] = static_cast<unsigned char> (0xC0 | (c >> 6));
		out[1] = static_cast<unsigned char> (0x80 | (c & 0x3F));
		return 2;
	}
	if (c <= 0xFFFF) {
		out[0] = static_cast<unsigned char> (0xE0 | (c >> 12));
		out[1] = static_cast<unsigned char> (0x80 | ((c >> 6) & 0x3F));
		out[2] = static_cast<unsigned char> (0x80 | (c & 0x3F));
		return 3;
	}
	if (c <= 0x10FFFF) {
		out[0] = static_cast<unsigned char> (0xF0 | ((c >> 18) & 0x07));
		out[1] = static_cast<unsigned char> (0x80 | ((c >> 12) & 0x3F));
		out[2] = static_cast<unsigned char> (0x80 | ((c >> 6) & 0x3F));
		out[3] = static_cast<unsigned char> (0x80 | (c & 0x3F));
		return 4;
	}
	out[0] = '?';
	return 1;
}

// One code point as UTF-16; beyond U+10FFFF "?".
inline __int64 utf16_encode (const std::uint32_t &c, char16_t *out) noexcept {
	if (c <= 0xFFFF) {
		out[0] = char16_t (c);
		return 1;
	}
	if (c <= 0x10FFFF) {
		out[0] = char16_t (0xD800 | ((c - 0x10000) >> 10));
		out[1] = char16_t (0xDC00 | ((c - 0x10000) & 0x3FF));
		return 2;
	}
	out[0] = u'?';
	return 1;
}

} // namespace Private

// Conversions between the string kinds. Unconvertible characters become
// "?"; invalid UTF-8 or UTF-16 input gives an empty text (with storage).
class StringProc {
public:
	// The code page 936 lookup: the pair table {UTF-16 unit, code} and an
	// index of one of its columns.
	struct CP936_TABLE;

	// ANSI to UTF-16 and back, by the regime of the current locale.
	static String<char16_t> cvt_as_ws (const String<char> &src);
	static String<char> cvt_ws_as (const String<char16_t> &src);

	// ANSI to UTF-8 and back: the identity unless the locale is code page 936.
	static String<unsigned char> cvt_as_u8s (const String<char> &src);
	static String<char> cvt_u8s_as (const String<unsigned char> &src);

	template <class T>
	static String<unsigned char> cvt_as_u8s (ARGVF<T> &, const String<char> &src) {
		return cvt_as_u8s (src);
	}

	// Seven-bit ANSI to UTF-8: the same bytes.
	static String<unsigned char> cvt_uas_u8s (const String<char> &src) {
		String<unsigned char> ret;
		if (src.size () == 0)
			return ret;
		ret = String<unsigned char> (src.size ());
		const __int64 len = src.length ();
		for (__int64 k = 0; k < len; k++) {
			const auto i = STRUA (src.get (k));
			dynamic_assert (i <= STRUA (0X7F));
			ret.get (k) = i;
		}
		return ret;
	}

	// UTF-8 to UTF-16: L + 1 units for L bytes.
	static String<char16_t> cvt_u8s_u16s (const String<unsigned char> &src) {
		return utf8_to_utf16 (raw_of (src), src.length ());
	}

	// UTF-16 to UTF-8: 3L + 1 bytes for L units.
	static String<unsigned char> cvt_u16s_u8s (const String<char16_t> &src) {
		return utf16_to_utf8<unsigned char> (raw_of (src), src.length ());
	}

	// UTF-8 to UTF-32: L + 1 code points for L bytes.
	static String<char32_t> cvt_u8s_u32s (const String<unsigned char> &src) {
		const __int64 len = src.length ();
		return convert<char32_t> (len, len, [&] (auto &&emit) { return Private::utf8_decode (raw_of (src), len, emit); }, [] (const std::uint32_t &c, char32_t *out) -> __int64 {
			out[0] = c <= 0x10FFFF ? char32_t (c) : U'?';
			return 1;
		});
	}

	// UTF-32 to UTF-8: 4L + 1 bytes for L code points.
	static String<unsigned char> cvt_u32s_u8s (const String<char32_t> &src) {
		const __int64 len = src.length ();
		return convert<unsigned char> (len, 4 * len, [&] (auto &&emit) { return utf32_decode (raw_of (src), len, emit); }, Private::utf8_encode);
	}

	// UTF-16 to UTF-32: L + 1 code points for L units.
	static String<char32_t> cvt_u16s_u32s (const String<char16_t> &src) {
		const __int64 len = src.length ();
		return convert<char32_t> (len, len, [&] (auto &&emit) { return Private::utf16_decode (raw_of (src), len, emit); }, [] (const std::uint32_t &c, char32_t *out) -> __int64 {
			out[0] = char32_t (c);
			return 1;
		});
	}

	// UTF-32 to UTF-16: 2L + 1 units for L code points.
	static String<char16_t> cvt_u32s_u16s (const String<char32_t> &src) {
		const __int64 len = src.length ();
		return convert<char16_t> (len, 2 * len, [&] (auto &&emit) { return utf32_decode (raw_of (src), len, emit); }, Private::utf16_encode);
	}

	// The same conversions over raw text.
	static String<char16_t> utf8_to_utf16 (const unsigned char *src, const __int64 &len) {
		return convert<char16_t> (len, len, [&] (auto &&emit) { return Private::utf8_decode (src, len, emit); }, Private::utf16_encode);
	}

	template <class BYTE>
	static String<BYTE> utf16_to_utf8 (const char16_t *src, const __int64 &len) {
		return convert<BYTE> (len, 3 * len, [&] (auto &&emit) { return Private::utf16_decode (src, len, emit); }, [] (const std::uint32_t &c, BYTE *out) {
			return Private::utf8_encode (c, reinterpret_cast<unsigned char *> (out));
		});
	}

private:
	template <class ITEM>
	static const ITEM *raw_of (const String<ITEM> &src) noexcept {
		return src.size () > 0 ? &src.get (0) : nullptr;
	}

	// UTF-32 code points as they are (the encoders write "?" beyond U+10FFFF).
	template <class EMIT>
	static bool utf32_decode (const char32_t *src, const __int64 &len, EMIT &&emit) {
		for (__int64 i = 0; i < len; i++)
			emit (std::uint32_t (src[i]));
		return true;
	}

	// A result of size_ characters (none when the source is empty) filled by
	// the decoder through the encoder; a failed decode leaves it all zeros.
	template <class OUT, class DECODE, class ENCODE>
	static String<OUT> convert (const __int64 &len, const __int64 &size_, DECODE &&decode, ENCODE &&encode) {
		String<OUT> ret;
		if (len == 0)
			return ret;
		ret = String<OUT> (size_);
		OUT *const out = &ret.get (0);
		__int64 iw = 0;
		const bool decoded = decode ([&] (const std::uint32_t &c) { iw += encode (c, out + iw); });
		if (!decoded)
			BasicProc::mem_fill (out, iw, OUT (0));
		return ret;
	}
};

} // namespace Kelo

// The builders run on the text writer.
#include "kelo_stream.hpp"
