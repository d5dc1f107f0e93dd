#pragma once

// Readers and writers: the bounded text writer, the text reader with its
// escape and space tables and number parsing, the big-endian byte reader and
// writer, and the token reader with its look-ahead ring.

#include "kelo_array.hpp"
#include "kelo_basic.hpp"
#include "kelo_math.hpp"
#include "kelo_string.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace Kelo {

namespace Private {

template <class T>
inline constexpr bool IS_CHARACTER = std::is_same_v<T, bool> || std::is_same_v<T, char> || std::is_same_v<T, signed char> || std::is_same_v<T, unsigned char> || std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t> || std::is_same_v<T, wchar_t>;

// The item tests every reader shares: the ending item 0 and the digits.
template <class CHAR>
struct TextItems {
	static constexpr CHAR varify_ending_item () noexcept {
		return CHAR (0);
	}

	static constexpr bool varify_number_item (const CHAR &item) noexcept {
		return item >= CHAR ('0') && item <= CHAR ('9');
	}
};

} // namespace Private

// Writes text into storage it neither owns nor grows; a write that does not
// fit fails and leaves what was written before it.
template <class CHAR>
class TextWriter {
public:
	// An object that writes itself into a writer.
	class Binder : public Interface {
	public:
		virtual void write_to (TextWriter &writer) const = 0;
	};

	// Keeps a shared output buffer alive while any copy of the writer lives,
	// and what a write that does not fit names (about_overflow).
	struct HEAP_PACK {
		SharedRef<Buffer<CHAR, ARGC<-1>>> mBuffer;
		std::string mFile;
		std::string mDetail;
	};

	explicit TextWriter (Buffer<CHAR, ARGC<-5>> &&view) noexcept
		: mStream (std::move (view)) {}

	explicit TextWriter (const SharedRef<Buffer<CHAR, ARGC<-1>>> &buffer) {
		auto pack = SharedRef<HEAP_PACK>::make ();
		pack.to ().mBuffer = buffer;
		Buffer<CHAR, ARGC<-1>> &storage = pack.to ().mBuffer.to ();
		mStream = Buffer<CHAR, ARGC<-5>> (ARGVAR<ARGVP<ARGC<0>>>, storage.self (), storage.size ());
		mHeap = std::move (pack);
	}

	TextWriter (const TextWriter &that)
		: mHeap (that.mHeap), mStream (ARGVAR<ARGVP<ARGC<0>>>, that.mStream.self (), that.mStream.size ()), mRead (that.mRead), mWrite (that.mWrite) {}

	TextWriter (TextWriter &&that) noexcept
		: mHeap (std::move (that.mHeap)), mStream (std::move (that.mStream)), mRead (std::exchange (that.mRead, 0)), mWrite (std::exchange (that.mWrite, 0)) {}

	TextWriter &operator= (const TextWriter &that) {
		if (this == &that)
			return *this;
		TextWriter copy (that);
		return *this = std::move (copy);
	}

	TextWriter &operator= (TextWriter &&that) noexcept {
		if (this == &that)
			return *this;
		mHeap = std::move (that.mHeap);
		mStream = std::move (that.mStream);
		mRead = std::exchange (that.mRead, 0);
		mWrite = std::exchange (that.mWrite, 0);
		return *this;
	}

	~TextWriter () noexcept = default;

	__int64 length () const noexcept {
		return mWrite - mRead;
	}

	__int64 size () const noexcept {
		return mStream.size ();
	}

	// From now on a write that does not fit (this writer's or a copy's) also
	// names the file the text is for and why the storage has its size
	// ("mFileWriterBufferSize = 100"), as the owner of the storage knows them.
	void about_overflow (const std::string &file, const std::string &detail) {
		if (!mHeap.exist ())
			mHeap = SharedRef<HEAP_PACK>::make ();
		HEAP_PACK &pack = mHeap.to ();
		pack.mFile = file;
		pack.mDetail = detail;
	}

	void write (const CHAR &item) {
		if (mWrite >= mStream.size ()) [[unlikely]] {
			try {
				dynamic_assert (mWrite < mStream.size ());
			} catch (Exception &e) {
				overflowed (e);
				throw;
			}
		}
		mStream.self ()[mWrite] = item;
		mWrite++;
	}

	void write (const Plain<CHAR> &text) {
		write_items (text.text (), text.size ());
	}

	template <std::size_t N>
	void write (const CHAR (&text)[N]) {
		write (Plain<CHAR> (text));
	}

	void write (const String<CHAR> &text) {
		const __int64 length = text.length ();
		const __int64 &r1x = length;
		dynamic_assert (r1x >= 0 && r1x < VAR32_MAX);
		if (length > 0)
			write_items (&text.get (0), length);
	}

	void write (const Buffer<CHAR, ARGC<-4>> &view) {
		write_items (view.self (), view.size ());
	}

	// Integers in decimal (an int is widened first).
	template <class T>
		requires (std::is_integral_v<T> && !Private::IS_CHARACTER<T>)
	void write (const T &value) {
		char digits[24];
		if constexpr (std::is_unsigned_v<T> && sizeof (T) == 8) {
			const __int64 p = decimal_digits (std::uint64_t (value), digits);
			write_text (digits + p, 24 - p);
		} else {
			const __int64 number = __int64 (value);
			__int64 p = decimal_digits (number < 0 ? std::uint64_t (0) - std::uint64_t (number) : std::uint64_t (number), digits);
			if (number < 0)
				digits[--p] = '-';
			write_text (digits + p, 24 - p);
		}
	}

	// 13 significant digits; "+inf", "-inf" and "nan" for the special values.
	void write (const double &value) {
		std::uint64_t bits;
		std::memcpy (&bits, &value, sizeof (bits));
		if ((bits & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL) {
			write_special (value > 0 ? 0 : (value < 0 ? 1 : 2));
			return;
		}
		char chars[64];
		write_text (chars, format_real (value, 13, chars));
	}

	// 6 significant digits.
	void write (const float &value) {
		std::uint32_t bits;
		std::memcpy (&bits, &value, sizeof (bits));
		if ((bits & 0x7F800000U) == 0x7F800000U) {
			write_special (value > 0 ? 0 : (value < 0 ? 1 : 2));
			return;
		}
		char chars[64];
		write_text (chars, format_real (double (value), 6, chars));
	}

	// CR LF, leaving at least one cell for a terminator.
	void write (ARGVF<ARGVP<ARGC<3>>> &) {
		const TextWriter &rax = *this;
		if (rax.length () + 2 >= rax.size ()) [[unlikely]] {
			try {
				dynamic_assert (rax.length () + 2 < rax.size ());
			} catch (Exception &e) {
				overflowed (e);
				throw;
			}
		}
		write (CHAR (13));
		write (CHAR (10));
	}

	void write (const Binder &binder) {
		binder.write_to (*this);
	}

	void write_terminator () {
		write (CHAR (0));
	}

	// The written text, terminator included when one was written.
	Buffer<CHAR, ARGC<-4>> raw () const {
		dynamic_assert (size () > 0);
		return Buffer<CHAR, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, mStream.self () + mRead, mWrite - mRead);
	}

	// Decimal text of value, right to left, ending before out[p].
	static void compute_write_number (const __int64 &value, const Buffer<CHAR, ARGC<-5>> &out, __int64 &p) {
		if (value == 0) {
			p--;
			out.get (p) = CHAR ('0');
			return;
		}
		compute_write_unsigned (value < 0 ? std::uint64_t (0) - std::uint64_t (value) : std::uint64_t (value), out, p);
		if (value < 0) {
			p--;
			out.get (p) = CHAR ('-');
		}
	}

	// Text of a finite double with `precision` significant digits, right to
	// left, ending before out[p]: integer, fixed point, fixed point below 1
	// (cut to `precision` fraction digits) or scientific when the decimal
	// exponent reaches the precision.
	static void compute_write_number (const double &value, const __int64 &precision, const Buffer<CHAR, ARGC<-5>> &out, __int64 &p) {
		char chars[64];
		const __int64 count = format_real (value, precision, chars);
		for (__int64 i = count - 1; i >= 0; i--) {
			p--;
			out.get (p) = CHAR (chars[i]);
		}
	}

private:
	// What the owner said the text is for, on a failure of a room check.
	void overflowed (Exception &failure) const {
		if (!mHeap.exist ())
			return;
		const HEAP_PACK &pack = mHeap.to ();
		if (!pack.mFile.empty ())
			failure.about_file (pack.mFile.c_str (), 0);
		if (!pack.mDetail.empty ())
			failure.about (pack.mDetail);
	}

	// Whole when it fits, else one by one up to the failing item.
	void write_items (const CHAR *text, const __int64 &len) {
		if (len <= 0)
			return;
		if (len <= mStream.size () - mWrite) {
			BasicProc::copy_bytes (static_cast<void *> (mStream.self () + mWrite), static_cast<const void *> (text), std::size_t (len) * sizeof (CHAR));
			mWrite += len;
			return;
		}
		for (__int64 i = 0; i < len; i++)
			write (text[i]);
	}

	void write_special (const int &kind) {
		static constexpr char kText[] = "+inf-infnan";
		const __int64 first = kind * 4;
		const __int64 count = kind == 2 ? 3 : 4;
		for (__int64 i = 0; i < count; i++)
			write (CHAR (kText[first + i]));
	}

	// Text made in a char scratch array.
	void write_text (const char *text, const __int64 &len) {
		if constexpr (sizeof (CHAR) == 1) {
			write_items (reinterpret_cast<const CHAR *> (text), len);
		} else {
			for (__int64 i = 0; i < len; i++)
				write (CHAR (text[i]));
		}
	}

	// The digits of value, right to left, ending before out[24]: the first index.
	static __int64 decimal_digits (std::uint64_t value, char (&out)[24]) noexcept {
		static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839404142434445464748495051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";
		__int64 p = 24;
		while (value >= 100) {
			const std::uint64_t pair = (value % 100) * 2;
			value /= 100;
			out[--p] = kPairs[pair + 1];
			out[--p] = kPairs[pair];
		}
		if (value >= 10) {
			out[--p] = kPairs[value * 2 + 1];
			out[--p] = kPairs[value * 2];
		} else {
			out[--p] = char ('0' + value);
		}
		return p;
	}

	static void compute_write_unsigned (std::uint64_t value, const Buffer<CHAR, ARGC<-5>> &out, __int64 &p) {
		do {
			p--;
			out.get (p) = CHAR ('0' + int (value % 10));
			value /= 10;
		} while (value != 0);
	}

	static __int64 format_real (const double &value, const __int64 &precision, char (&out)[64]) {
		std::uint64_t bits;
		std::memcpy (&bits, &value, sizeof (bits));
		__int64 n = 0;
		if ((bits >> 63) != 0)
			out[n++] = '-';
		if ((bits & 0x7FFFFFFFFFFFFFFFULL) == 0) {
			out[n++] = '0';
			return n;
		}
		char d[32];
		__int64 e = 0;
		const __int64 k = MathProc::ieee754_digits (value, precision, d, e);
		if (e >= precision || e <= -precision) {
			out[n++] = d[0];
			if (k > 1) {
				out[n++] = '.';
				for (__int64 i = 1; i < k; i++)
					out[n++] = d[i];
			}
			out[n++] = 'e';
			out[n++] = e > 0 ? '+' : '-';
			char exp_digits[8];
			__int64 exp_count = 0;
			for (__int64 t = e > 0 ? e : -e; t != 0; t /= 10)
				exp_digits[exp_count++] = char ('0' + t % 10);
			while (exp_count > 0)
				out[n++] = exp_digits[--exp_count];
			return n;
		}
		if (e >= 0) {
			for (__int64 i = 0; i <= e; i++)
				out[n++] = i < k ? d[i] : '0';
			if (k > e + 1) {
				out[n++] = '.';
				for (__int64 i = e + 1; i < k; i++)
					out[n++] = d[i];
			}
			return n;
		}
		out[n++] = '0';
		out[n++] = '.';
		const __int64 zeros = -e - 1;
		__int64 end = n;
		for (__int64 i = 0; i < precision; i++) {
			out[n++] = i < zeros ? '0' : (i - zeros < k ? d[i - zeros] : '0');
			if (out[n - 1] != '0')
				end = n;
		}
		return end;
	}

	SharedRef<HEAP_PACK> mHeap;
	Buffer<CHAR, ARGC<-5>> mStream;
	__int64 mRead = 0;
	__int64 mWrite = 0;
};

// Reads text it borrows, one character at a time; past the end it reads the
// ending item 0 and stays. Copies share the escape and space tables.
template <class CHAR>
class TextReader {
public:
	using REAL = CHAR;
	using UCHAR = std::make_unsigned_t<CHAR>;

	struct HEAP_PACK {
		Deque<CHAR, ARGC<-2>> mEscapeList;
		HashSet<CHAR, ARGC<-2>> mEscapeMappingSet;
		Deque<PACK<CHAR, __int64>, ARGC<-2>> mSpaceList;
		HashSet<CHAR, ARGC<-2>> mSpaceMappingSet;
	};

	struct Private {
		// The shared tables: escape letters and space characters with a group.
		template <class READER>
		class Attribute : public Kelo::Private::TextItems<CHAR> {
		public:
			explicit Attribute (HEAP_PACK &heap) noexcept
				: mHeap (heap) {}

			using Kelo::Private::TextItems<CHAR>::varify_ending_item;
			using Kelo::Private::TextItems<CHAR>::varify_number_item;

			// The escape letter str_a stands for str_e.
			void modify_escape_r (const CHAR &str_a, const CHAR &str_e) const {
				dynamic_assert (str_e != varify_ending_item ());
				HEAP_PACK &heap = mHeap.to ();
				const __int64 ix = heap.mEscapeMappingSet.find (str_a);
				dynamic_assert (ix == VAR_NONE);
				heap.mEscapeList.add (str_e);
				heap.mEscapeMappingSet.add (str_a, heap.mEscapeList.length () - 1);
			}

			void modify_space (const CHAR &item, const __int64 &group) const {
				dynamic_assert (item != varify_ending_item ());
				HEAP_PACK &heap = mHeap.to ();
				const __int64 ix = heap.mSpaceMappingSet.find (item);
				dynamic_assert (ix == VAR_NONE);
				heap.mSpaceList.add (PACK<CHAR, __int64> {item, group});
				heap.mSpaceMappingSet.add (item, heap.mSpaceList.length () - 1);
			}

			CHAR convert_escape_r (const CHAR &str_a) const {
				const HEAP_PACK &heap = mHeap.to ();
				const __int64 ix = heap.mEscapeMappingSet.map (str_a);
				dynamic_assert (ix != VAR_NONE);
				return heap.mEscapeList[heap.mEscapeList.find_pos (ix)];
			}

			bool varify_space (const CHAR &item) const {
				return mHeap.to ().mSpaceMappingSet.find (item) != VAR_NONE;
			}

			// A registered space of this group.
			bool varify_space (const CHAR &item, const __int64 &group) const {
				const HEAP_PACK &heap = mHeap.to ();
				const __int64 ix = heap.mSpaceMappingSet.map (item);
				if (ix == VAR_NONE)
					return false;
				return heap.mSpaceList[heap.mSpaceList.find_pos (ix)].mP2 == group;
			}

			// Below 33 or 127, and not a registered space.
			bool varify_control (const CHAR &item) const {
				const UCHAR code = UCHAR (item);
				if (code >= 33 && code != 127)
					return false;
				return !varify_space (item);
			}

		private:
			PhanRef<HEAP_PACK> mHeap;
		};
	};

	using ATTRIBUTE = typename Private::template Attribute<TextReader>;

	explicit TextReader (Buffer<CHAR, ARGC<-4>> &&view)
		: mHeap (SharedRef<HEAP_PACK>::make ()), mStream (std::move (view)), mRead (0), mWrite (mStream.size ()) {}

	TextReader (const TextReader &) = default;
	TextReader (TextReader &&) noexcept = default;

	TextReader &operator= (const TextReader &that) {
		if (this == &that)
			return *this;
		TextReader copy (that);
		return *this = std::move (copy);
	}

	TextReader &operator= (TextReader &&that) noexcept {
		if (this == &that)
			return *this;
		mHeap = std::move (that.mHeap);
		mStream = std::move (that.mStream);
		mRead = std::exchange (that.mRead, 0);
		mWrite = std::exchange (that.mWrite, 0);
		return *this;
	}

	~TextReader () noexcept = default;

	ATTRIBUTE attr () const {
		return ATTRIBUTE (mHeap.to ());
	}

	// The characters not read yet.
	__int64 length () const noexcept {
		return mWrite - mRead;
	}

	void read (CHAR &item) noexcept {
		if (mRead >= mWrite) {
			item = CHAR (0);
			return;
		}
		item = mStream.self ()[mRead];
		mRead++;
	}

	// The character offset places ahead, 0 past the end; nothing moves.
	CHAR peek (const __int64 &offset) const noexcept {
		const __int64 pos = mRead + offset;
		if (pos < mRead || pos >= mWrite)
			return CHAR (0);
		return mStream.self ()[pos];
	}

	// The end: the next character is the ending item, and so is everything
	// after it (text hidden behind a 0 is no end).
	void read (ARGVF<ARGVP<ARGC<4>>> &) {
		constexpr Kelo::Private::TextItems<CHAR> r1x {};
		{
			const CHAR rbx = peek (0);
			dynamic_assert (rbx == r1x.varify_ending_item ());
		}
		for (__int64 i = mRead; i < mWrite; i++) {
			const CHAR rbx = mStream.self ()[i];
			dynamic_assert (rbx == r1x.varify_ending_item ());
		}
		mRead = mWrite;
	}

	// Skips a UTF-8 byte-order mark.
	void read_bom () noexcept {
		if (UCHAR (peek (0)) == 0xEF && UCHAR (peek (1)) == 0xBB && UCHAR (peek (2)) == 0xBF)
			mRead += 3;
	}

	void skip_space () {
		const ATTRIBUTE tables = attr ();
		while (mRead < mWrite && tables.varify_space (mStream.self ()[mRead]))
			mRead++;
	}

	// "true" or "TRUE", "false" or "FALSE"; every character read is consumed.
	void read (bool &value) {
		CHAR rax;
		read (rax);
		if (rax == REAL ('t')) {
			read (rax);
			dynamic_assert (rax == REAL ('r'));
			read (rax);
			dynamic_assert (rax == REAL ('u'));
			read (rax);
			dynamic_assert (rax == REAL ('e'));
			value = true;
		} else if (rax == REAL ('T')) {
			read (rax);
			dynamic_assert (rax == REAL ('R'));
			read (rax);
			dynamic_assert (rax == REAL ('U'));
			read (rax);
			dynamic_assert (rax == REAL ('E'));
			value = true;
		} else if (rax == REAL ('f')) {
			read (rax);
			dynamic_assert (rax == REAL ('a'));
			read (rax);
			dynamic_assert (rax == REAL ('l'));
			read (rax);
			dynamic_assert (rax == REAL ('s'));
			read (rax);
			dynamic_assert (rax == REAL ('e'));
			value = false;
		} else if (rax == REAL ('F')) {
			read (rax);
			dynamic_assert (rax == REAL ('A'));
			read (rax);
			dynamic_assert (rax == REAL ('L'));
			read (rax);
			dynamic_assert (rax == REAL ('S'));
			read (rax);
			dynamic_assert (rax == REAL ('E'));
			value = false;
		} else {
			dynamic_assert (false);
		}
	}

	// An optional sign, then "inf", "INF", "nan", "NAN" (read as 0) or a
	// decimal number: digits, optionally '.' and at least one digit,
	// optionally 'e' or 'E', a sign and at least one digit. The nearest
	// double; beyond the double range it fails, below it reads as 0.
	void read (double &value) {
		// The character just read; the checks name it rax.
		CHAR item;
		const CHAR &rax = item;
		read (item);
		bool negative = false;
		if (item == REAL ('+') || item == REAL ('-')) {
			negative = item == REAL ('-');
			read (item);
		}
		if (item == REAL ('i')) {
			read (item);
			dynamic_assert (rax == REAL ('n'));
			read (item);
			dynamic_assert (rax == REAL ('f'));
			value = std::numeric_limits<double>::infinity ();
		} else if (item == REAL ('I')) {
			read (item);
			dynamic_assert (rax == REAL ('N'));
			read (item);
			dynamic_assert (rax == REAL ('F'));
			value = std::numeric_limits<double>::infinity ();
		} else if (item == REAL ('n')) {
			read (item);
			dynamic_assert (rax == REAL ('a'));
			read (item);
			dynamic_assert (rax == REAL ('n'));
			value = 0;
		} else if (item == REAL ('N')) {
			read (item);
			dynamic_assert (rax == REAL ('A'));
			read (item);
			dynamic_assert (rax == REAL ('N'));
			value = 0;
		} else {
			const bool r3x = ATTRIBUTE::varify_number_item (item);
			dynamic_assert (r3x);
			compute_read_number (value, item);
		}
		if (negative)
			value = -value;
	}

	// The digits of a real whose first digit top was just read.
	void compute_read_number (double &value, CHAR &top) {
		constexpr Kelo::Private::TextItems<CHAR> r1x {};
		dynamic_assert (r1x.varify_number_item (top));
		const CHAR *const text = mStream.self ();
		// The number's text is in place unless top came from elsewhere.
		const CHAR first = top;
		const bool in_place = mRead > 0 && text[mRead - 1] == first;
		__int64 i = mRead;
		scan_digits (i);
		if (i < mWrite && text[i] == REAL ('.')) {
			i++;
			top = i < mWrite ? text[i] : CHAR (0);
			dynamic_assert (r1x.varify_number_item (top));
			scan_digits (i);
		}
		const __int64 mantissa_end = i;
		__int64 exponent = 0;
		if (i < mWrite && (text[i] == REAL ('e') || text[i] == REAL ('E'))) {
			i++;
			exponent = scan_exponent (text, mWrite, i);
		}
		if (in_place) {
			value = parse_real<double> (text + mRead - 1, text + i, text + mantissa_end, exponent);
		} else {
			String<CHAR> copy (i - mRead + 1);
			copy.get (0) = first;
			for (__int64 k = mRead; k < i; k++)
				copy.get (k - mRead + 1) = text[k];
			const CHAR *const chars = &copy.get (0);
			value = parse_real<double> (chars, chars + (i - mRead + 1), chars + (mantissa_end - mRead + 1), exponent);
		}
		mRead = i;
	}

	// An optional sign and decimal digits within the signed 64-bit range.
	void read (__int64 &value) {
		__int64 i = mRead;
		value = scan_integer (mStream.self (), mWrite, i);
		mRead = i;
	}

	// The digits of an integer whose first digit top was just read.
	void compute_read_number (__int64 &value, CHAR &top) {
		constexpr Kelo::Private::TextItems<CHAR> r1x {};
		dynamic_assert (r1x.varify_number_item (top));
		__int64 i = mRead;
		value = scan_digits_value (mStream.self (), mWrite, i, __int64 (top - CHAR ('0')));
		mRead = i;
	}

	void read (int &value) {
		__int64 wide = 0;
		read (wide);
		const __int64 &r1x = wide;
		dynamic_assert (r1x >= VAR32_MIN && r1x <= VAR32_MAX);
		value = int (wide);
	}

	// A real within the float range, rounded once to the nearest float.
	void read (float &value) {
		const __int64 start = mRead;
		double wide = 0;
		read (wide);
		if (!std::isfinite (wide)) {
			value = float (wide);
			return;
		}
		const double &r1x = wide;
		dynamic_assert (r1x >= VAL32_MIN && r1x <= VAL32_MAX);
		const CHAR *const text = mStream.self ();
		__int64 i = start;
		if (text[i] == REAL ('+') || text[i] == REAL ('-'))
			i++;
		if (!ATTRIBUTE::varify_number_item (text[i])) {
			value = float (wide);
			return;
		}
		float single = 0;
		const auto parsed = std::from_chars (reinterpret_cast<const char *> (text + i), reinterpret_cast<const char *> (text + mRead), single);
		if (parsed.ec != std::errc ())
			single = 0;
		value = text[start] == REAL ('-') ? -single : single;
	}

	// The characters before the next space character or the end.
	__int64 measure_word () const {
		const ATTRIBUTE tables = attr ();
		__int64 ret = 0;
		for (__int64 i = mRead; i < mWrite; i++) {
			const CHAR item = mStream.self ()[i];
			if (item == tables.varify_ending_item () || tables.varify_space (item))
				break;
			ret++;
		}
		return ret;
	}

	// The next word; the space after it stays unread.
	void read (String<CHAR> &text) {
		const __int64 length = measure_word ();
		const __int64 &r1x = length;
		dynamic_assert (r1x >= 0 && r1x < VAR32_MAX);
		if (text.size () < length)
			text = String<CHAR> (length);
		if (text.size () > 0) {
			const auto cells = text.raw ();
			BasicProc::mem_fill (cells.self (), cells.size (), CHAR (0));
		}
		for (__int64 i = 0; i < length; i++)
			read (text.get (i));
	}

private:
	void scan_digits (__int64 &i) const noexcept {
		const CHAR *const text = mStream.self ();
		while (i < mWrite && ATTRIBUTE::varify_number_item (text[i]))
			i++;
	}

	// data * 10 + each following digit, within the signed 64-bit range.
	static __int64 scan_digits_value (const CHAR *text, const __int64 &end, __int64 &i, __int64 data) {
		while (i < end && ATTRIBUTE::varify_number_item (text[i])) {
			const __int64 digit = __int64 (text[i] - CHAR ('0'));
			const __int64 r2x = (std::numeric_limits<__int64>::max () - digit) / 10;
			dynamic_assert (data <= r2x);
			data = data * 10 + digit;
			i++;
		}
		return data;
	}

	static __int64 scan_integer (const CHAR *text, const __int64 &end, __int64 &i) {
		constexpr Kelo::Private::TextItems<CHAR> r1x {};
		CHAR top = i < end ? text[i] : CHAR (0);
		bool negative = false;
		if (top == REAL ('+') || top == REAL ('-')) {
			negative = top == REAL ('-');
			i++;
			top = i < end ? text[i] : CHAR (0);
		}
		dynamic_assert (r1x.varify_number_item (top));
		i++;
		const __int64 ret = scan_digits_value (text, end, i, __int64 (top - CHAR ('0')));
		return negative ? -ret : ret;
	}

	static __int64 scan_exponent (const CHAR *text, const __int64 &end, __int64 &i) {
		const __int64 exponent = scan_integer (text, end, i);
		const __int64 &r1x = exponent;
		dynamic_assert (r1x >= VAR32_MIN && r1x <= VAR32_MAX);
		return exponent;
	}

	// The nearest T of the checked text [first, last); the mantissa ends at
	// point_end, exponent is the value after it. Too large fails, too small is 0.
	template <class T>
	static T parse_real (const CHAR *first, const CHAR *last, const CHAR *mantissa_end, const __int64 &exponent) {
		T ret = 0;
		const auto result = std::from_chars (reinterpret_cast<const char *> (first), reinterpret_cast<const char *> (last), ret);
		if (result.ec == std::errc ())
			return ret;
		// Out of range: the position of the first non-zero digit tells which end.
		__int64 order = 0;
		bool has_point = false;
		for (const CHAR *i = first; i < mantissa_end; i++) {
			if (*i == REAL ('.')) {
				has_point = true;
				continue;
			}
			if (*i != REAL ('0'))
				break;
			if (has_point)
				order--;
		}
		if (!has_point) {
			for (const CHAR *i = first; i < mantissa_end && *i != REAL ('.'); i++)
				order++;
		}
		if (order + exponent <= 0)
			return 0;
		fail_exponent ();
		return ret;
	}

	// A value beyond the double range: the exponent field does not hold it.
	[[noreturn]] static void fail_exponent () {
		const DATA r1x[2] = {0, ~DATA (0)};
		dynamic_assert ((r1x[1] & ~DATA (0X7FF0000000000000)) == 0);
		__builtin_unreachable ();
	}

	SharedRef<HEAP_PACK> mHeap;
	Buffer<CHAR, ARGC<-4>> mStream;
	__int64 mRead;
	__int64 mWrite;
};

namespace Private {

// Numbers of 2, 4 or 8 bytes.
template <class T>
constexpr bool is_word () noexcept {
	if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
		return sizeof (T) == 2 || sizeof (T) == 4 || sizeof (T) == 8;
	else
		return false;
}

template <class T>
inline constexpr bool IS_WORD = is_word<T> ();

template <std::size_t SIZE>
struct WordOf;

template <>
struct WordOf<2> {
	using TYPE = std::uint16_t;
};

template <>
struct WordOf<4> {
	using TYPE = std::uint32_t;
};

template <>
struct WordOf<8> {
	using TYPE = std::uint64_t;
};

} // namespace Private

// Reads binary data most significant byte first. Past the end a byte reads
// as 0; a value of several bytes must be there whole.
template <class ITEM>
class ByteReader {
	static_assert (sizeof (ITEM) == 1, "a byte reader reads bytes");

public:
	// A reader reads a view its caller keeps alive: the pack stays empty.
	struct HEAP_PACK {
		SharedRef<Buffer<ITEM, ARGC<-1>>> mBuffer;
	};

	explicit ByteReader (Buffer<ITEM, ARGC<-4>> &&view) noexcept
		: mStream (std::move (view)), mRead (0), mWrite (mStream.size ()) {}

	ByteReader (const ByteReader &) = default;
	ByteReader (ByteReader &&) noexcept = default;

	ByteReader &operator= (const ByteReader &that) {
		if (this == &that)
			return *this;
		ByteReader copy (that);
		return *this = std::move (copy);
	}

	ByteReader &operator= (ByteReader &&that) noexcept {
		if (this == &that)
			return *this;
		mHeap = std::move (that.mHeap);
		mStream = std::move (that.mStream);
		mRead = std::exchange (that.mRead, 0);
		mWrite = std::exchange (that.mWrite, 0);
		return *this;
	}

	static constexpr ITEM varify_space_item () noexcept {
		return ITEM (0);
	}

	static constexpr ITEM varify_ending_item () noexcept {
		return ITEM (0);
	}

	// The bytes not read yet.
	__int64 length () const noexcept {
		return mWrite - mRead;
	}

	void read (ITEM &item) noexcept {
		if (mRead >= mWrite) {
			item = ITEM (0);
			return;
		}
		item = mStream.self ()[mRead];
		mRead++;
	}

	template <class T>
		requires Private::IS_WORD<T>
	void read (T &value) {
		using WORD = typename Private::WordOf<sizeof (T)>::TYPE;
		const __int64 size = __int64 (sizeof (T));
		const __int64 &r1x = size;
		dynamic_assert (mWrite - mRead >= r1x);
		WORD word = 0;
		for (__int64 i = 0; i < size; i++)
			word = WORD ((word << 8) | WORD (std::uint8_t (mStream.self ()[mRead + i])));
		mRead += size;
		std::memcpy (&value, &word, sizeof (T));
	}

	// Each next byte must equal the literal's.
	void read (const Plain<ITEM> &data) {
		for (__int64 i = 0; i < data.size (); i++) {
			ITEM rax;
			read (rax);
			dynamic_assert (rax == data[i]);
		}
	}

	// The space marker: two zero bytes, both there.
	void read (ARGVF<ARGVP<ARGC<3>>> &) {
		ByteReader ahead (*this);
		const ByteReader &r1x = ahead;
		const __int64 marker_size = 2;
		const __int64 &r2x = marker_size;
		dynamic_assert (r1x.mWrite - r1x.mRead >= r2x);
		for (__int64 i = 0; i < marker_size; i++) {
			ITEM rbx;
			ahead.read (rbx);
			dynamic_assert (rbx == r1x.varify_space_item ());
		}
		*this = std::move (ahead);
	}

	// The rest of the data must be zero bytes; the reader ends at the end.
	void read (ARGVF<ARGVP<ARGC<4>>> &) {
		ByteReader ahead (*this);
		const ByteReader &r1x = ahead;
		while (ahead.mRead < ahead.mWrite) {
			ITEM rbx;
			ahead.read (rbx);
			dynamic_assert (rbx == r1x.varify_ending_item ());
		}
		*this = std::move (ahead);
	}

private:
	SharedRef<HEAP_PACK> mHeap;
	Buffer<ITEM, ARGC<-4>> mStream;
	__int64 mRead;
	__int64 mWrite;
};

// Writes binary data most significant byte first into storage it does not grow.
template <class ITEM>
class ByteWriter {
	static_assert (sizeof (ITEM) == 1, "a byte writer writes bytes");

public:
	struct HEAP_PACK {
		SharedRef<Buffer<ITEM, ARGC<-1>>> mBuffer;
	};

	explicit ByteWriter (Buffer<ITEM, ARGC<-5>> &&view) noexcept
		: mStream (std::move (view)) {}

	explicit ByteWriter (const SharedRef<Buffer<ITEM, ARGC<-1>>> &buffer) {
		auto pack = SharedRef<HEAP_PACK>::make ();
		pack.to ().mBuffer = buffer;
		Buffer<ITEM, ARGC<-1>> &storage = pack.to ().mBuffer.to ();
		mStream = Buffer<ITEM, ARGC<-5>> (ARGVAR<ARGVP<ARGC<0>>>, storage.self (), storage.size ());
		mHeap = std::move (pack);
	}

	ByteWriter (const ByteWriter &that)
		: mHeap (that.mHeap), mStream (ARGVAR<ARGVP<ARGC<0>>>, that.mStream.self (), that.mStream.size ()), mRead (that.mRead), mWrite (that.mWrite) {}

	ByteWriter (ByteWriter &&that) noexcept
		: mHeap (std::move (that.mHeap)), mStream (std::move (that.mStream)), mRead (std::exchange (that.mRead, 0)), mWrite (std::exchange (that.mWrite, 0)) {}

	ByteWriter &operator= (const ByteWriter &that) {
		if (this == &that)
			return *this;
		ByteWriter copy (that);
		return *this = std::move (copy);
	}

	ByteWriter &operator= (ByteWriter &&that) noexcept {
		if (this == &that)
			return *this;
		mHeap = std::move (that.mHeap);
		mStream = std::move (that.mStream);
		mRead = std::exchange (that.mRead, 0);
		mWrite = std::exchange (that.mWrite, 0);
		return *this;
	}

	__int64 length () const noexcept {
		return mWrite - mRead;
	}

	__int64 size () const noexcept {
		return mStream.size ();
	}

	void write (const ITEM &item) {
		dynamic_assert (mWrite < mStream.size ());
		mStream.self ()[mWrite] = item;
		mWrite++;
	}

	void write (const Buffer<ITEM, ARGC<-4>> &block) {
		const __int64 count = block.size ();
		if (count > 0 && count <= mStream.size () - mWrite) {
			BasicProc::copy_bytes (mStream.self () + mWrite, block.self (), std::size_t (count));
			mWrite += count;
			return;
		}
		for (__int64 i = 0; i < count; i++)
			write (block.self ()[i]);
	}

	// A float as its bit pattern.
	template <class T>
		requires Private::IS_WORD<T>
	void write (const T &value) {
		using WORD = typename Private::WordOf<sizeof (T)>::TYPE;
		WORD word;
		std::memcpy (&word, &value, sizeof (T));
		for (int i = int (sizeof (T)) - 1; i >= 0; i--)
			write (ITEM (std::uint8_t (word >> (8 * i))));
	}

	// The space marker: two zero bytes, or nothing.
	void write_space () {
		ByteWriter trial (*this);
		trial.write (ITEM (0));
		trial.write (ITEM (0));
		*this = std::move (trial);
	}

	void write_terminator () {
		write_space ();
	}

	Buffer<ITEM, ARGC<-4>> raw () const {
		dynamic_assert (size () > 0);
		return Buffer<ITEM, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, mStream.self () + mRead, mWrite - mRead);
	}

private:
	SharedRef<HEAP_PACK> mHeap;
	Buffer<ITEM, ARGC<-5>> mStream;
	__int64 mRead = 0;
	__int64 mWrite = 0;
};

// The tokenizer over a UTF-8 text reader: a look-ahead of n characters in a
// ring, literals, space skipping and four token scanners that measure a token
// without consuming it; read (String &) then takes it with escapes converted.
class RegularReader {
public:
	using READER = TextReader<unsigned char>;

	// The private text reader of a copy.
	struct HEAP_PACK {
		READER mReader;
	};

	explicit RegularReader (PhanRef<READER> &&reader, const __int64 &n)
		: mReader (std::move (reader)) {
		READER &source = mReader.to ();
		const auto tables = source.attr ();
		for (const auto &i : {STRU8 (' '), STRU8 ('\t'), STRU8 ('\v'), STRU8 ('\b')})
			tables.modify_space (i, 1);
		for (const auto &i : {STRU8 ('\r'), STRU8 ('\n'), STRU8 ('\f')})
			tables.modify_space (i, 2);
		tables.modify_escape_r (STRU8 ('t'), STRU8 ('\t'));
		tables.modify_escape_r (STRU8 ('v'), STRU8 ('\v'));
		tables.modify_escape_r (STRU8 ('b'), STRU8 ('\b'));
		tables.modify_escape_r (STRU8 ('r'), STRU8 ('\r'));
		tables.modify_escape_r (STRU8 ('n'), STRU8 ('\n'));
		tables.modify_escape_r (STRU8 ('f'), STRU8 ('\f'));
		for (const auto &i : {STRU8 ('\''), STRU8 ('\"'), STRU8 ('/'), STRU8 ('\\')})
			tables.modify_escape_r (i, i);
		source.read_bom ();
		mCache = Deque<unsigned char, ARGC<-2>> (n);
		for (__int64 i = 0; i < n; i++) {
			unsigned char item;
			source.read (item);
			mCache.add (item);
		}
	}

	// An independent scanner: its own copy of the text reader and look-ahead.
	RegularReader (const RegularReader &that)
		: mHeap (SharedRef<HEAP_PACK>::make (that.mReader.to ())), mCache (that.mCache) {
		mReader = PhanRef<READER> (mHeap.to ().mReader);
	}

	RegularReader (RegularReader &&) noexcept = default;

	RegularReader &operator= (RegularReader &&that) noexcept {
		if (this == &that)
			return *this;
		mHeap = std::move (that.mHeap);
		mReader = std::move (that.mReader);
		mCache = std::move (that.mCache);
		mTokenQuoted = std::exchange (that.mTokenQuoted, false);
		mTokenLength = std::exchange (that.mTokenLength, 0);
		return *this;
	}

	RegularReader &operator= (const RegularReader &that) {
		if (this == &that)
			return *this;
		RegularReader copy (that);
		return *this = std::move (copy);
	}

	~RegularReader () noexcept = default;

	// The character index places ahead; 0 is the current one.
	unsigned char get (const __int64 &index) const {
		dynamic_assert (index >= 0 && index < mCache.length ());
		return mCache[mCache.find_pos (index)];
	}

	void next () {
		mCache.take ();
		unsigned char item;
		mReader.to ().read (item);
		mCache.add (item);
	}

	void read (const Plain<unsigned char> &data) {
		for (__int64 i = 0; i < data.size (); i++) {
			dynamic_assert (get (0) == data[i]);
			next ();
		}
	}

	// Registered spaces of any group, of group 1 (blank, TAB, VT, BS) or of
	// group 2 (CR, LF, FF).
	void skip_space () {
		const auto tables = mReader.to ().attr ();
		while (tables.varify_space (get (0)))
			next ();
	}

	void skip_blank () {
		const auto tables = mReader.to ().attr ();
		while (tables.varify_space (get (0), 1))
			next ();
	}

	void skip_line_end () {
		const auto tables = mReader.to ().attr ();
		while (tables.varify_space (get (0), 2))
			next ();
	}

	// An identifier: a letter or '_', then letters, digits, '_', '-', '.', ':'.
	void read (ARGVF<ARGVP<ARGC<1>>> &) {
		begin_token (false);
		Scanner scan (*this);
		const unsigned char head = scan[0];
		const bool r1x = head >= STRU8 ('A') && head <= STRU8 ('Z');
		const bool r2x = head >= STRU8 ('a') && head <= STRU8 ('z');
		const bool r3x = head == STRU8 ('_');
		dynamic_assert (r1x || r2x || r3x);
		take (scan);
		while (true) {
			const unsigned char item = scan[0];
			const bool alnum = (item >= STRU8 ('A') && item <= STRU8 ('Z')) || (item >= STRU8 ('a') && item <= STRU8 ('z')) || (item >= STRU8 ('0') && item <= STRU8 ('9'));
			if (!alnum && item != STRU8 ('_') && item != STRU8 ('-') && item != STRU8 ('.') && item != STRU8 (':'))
				break;
			take (scan);
		}
	}

	// A number: a sign, one digit (a leading 0 stands alone) or more, a point
	// with any digits, an exponent with a sign and at least one digit.
	void read (ARGVF<ARGVP<ARGC<2>>> &) {
		begin_token (false);
		Scanner scan (*this);
		if (scan[0] == STRU8 ('+') || scan[0] == STRU8 ('-'))
			take (scan);
		const unsigned char first = scan[0];
		const unsigned char &r1x = first;
		dynamic_assert (r1x >= STRU8 ('0') && r1x <= STRU8 ('9'));
		take (scan);
		if (first != STRU8 ('0'))
			take_digits (scan);
		if (scan[0] == STRU8 ('.')) {
			take (scan);
			take_digits (scan);
		}
		if (scan[0] == STRU8 ('e') || scan[0] == STRU8 ('E')) {
			take (scan);
			if (scan[0] == STRU8 ('+') || scan[0] == STRU8 ('-'))
				take (scan);
			const Scanner &rax = scan;
			dynamic_assert (rax[0] >= STRU8 ('0') && rax[0] <= STRU8 ('9'));
			take_digits (scan);
		}
	}

	// A quoted string: raw TAB, VT, BS, CR, LF and FF allowed, other control
	// characters not; an escape pair counts as one character.
	void read (ARGVF<ARGVP<ARGC<3>>> &) {
		begin_token (true);
		Scanner scan (*this);
		const Scanner &rax = scan;
		const auto tables = mReader.to ().attr ();
		dynamic_assert (rax[0] == STRU8 ('\"'));
		scan.next ();
		while (scan[0] != 0 && scan[0] != STRU8 ('\"')) {
			const unsigned char item = scan[0];
			scan.next ();
			const bool r2x = tables.varify_control (item);
			dynamic_assert (!r2x);
			if (item == STRU8 ('\\')) {
				tables.convert_escape_r (scan[0]);
				scan.next ();
			}
			mTokenLength++;
		}
		dynamic_assert (rax[0] == STRU8 ('\"'));
	}

	// The rest of the line, up to CR, LF, FF or the end.
	void read (ARGVF<ARGVP<ARGC<5>>> &) {
		begin_token (false);
		Scanner scan (*this);
		const Scanner &rax = scan;
		const auto r1x = mReader.to ().attr ();
		while (scan[0] != 0) {
			if (r1x.varify_space (scan[0], 2))
				break;
			dynamic_assert (!r1x.varify_control (rax[0]));
			take (scan);
		}
	}

	// Takes the last measured token. Escape pairs are converted in a quoted
	// string, where the measure counted them as one character; other tokens
	// (a line may hold a backslash) are taken as they stand.
	void read (String<unsigned char> &text) {
		const bool quoted = std::exchange (mTokenQuoted, false);
		const __int64 count = std::exchange (mTokenLength, 0);
		if (text.size () < count)
			text = String<unsigned char> (count);
		if (text.size () > 0) {
			const auto cells = text.raw ();
			BasicProc::mem_fill (cells.self (), cells.size (), STRU8 (0));
		}
		if (quoted) {
			dynamic_assert (get (0) == STRU8 ('\"'));
			next ();
		}
		const auto tables = mReader.to ().attr ();
		for (__int64 i = 0; i < count; i++) {
			unsigned char item = get (0);
			next ();
			const bool r5x = tables.varify_control (item);
			dynamic_assert (!r5x);
			if (quoted && item == STRU8 ('\\')) {
				item = tables.convert_escape_r (get (0));
				next ();
			}
			text.get (i) = item;
		}
		if (quoted) {
			dynamic_assert (get (0) == STRU8 ('\"'));
			next ();
		}
	}

private:
	// The scanning copy: a position ahead of the current character, read
	// from the look-ahead and then from the text reader, which does not move.
	class Scanner {
	public:
		explicit Scanner (const RegularReader &that) noexcept
			: mThat (that) {}

		unsigned char operator[] (const __int64 &offset) const {
			const __int64 pos = mOffset + offset;
			const __int64 cached = mThat.mCache.length ();
			if (pos < cached)
				return mThat.mCache[mThat.mCache.find_pos (pos)];
			return mThat.mReader.to ().peek (pos - cached);
		}

		void next () noexcept {
			mOffset++;
		}

	private:
		const RegularReader &mThat;
		__int64 mOffset = 0;
	};

	void begin_token (const bool &quoted) noexcept {
		mTokenQuoted = quoted;
		mTokenLength = 0;
	}

	void take (Scanner &scan) noexcept {
		scan.next ();
		mTokenLength++;
	}

	void take_digits (Scanner &scan) {
		while (scan[0] >= STRU8 ('0') && scan[0] <= STRU8 ('9'))
			take (scan);
	}

	SharedRef<HEAP_PACK> mHeap;
	PhanRef<READER> mReader;
	Deque<unsigned char, ARGC<-2>> mCache;
	bool mTokenQuoted = false;
	__int64 mTokenLength = 0;
};

namespace Private {

template <class ITEM, class A>
inline void concat_write (TextWriter<ITEM> &writer, const A &item) {
	if constexpr (std::is_array_v<A>)
		writer.write (Plain<ITEM> (item));
	else
		writer.write (item);
}

} // namespace Private

template <class ITEM>
inline String<ITEM, ARGC<-2>>::String (const Function<void (TextWriter<ITEM> &)> &proc) {
	String ret (__int64 (8195));
	TextWriter<ITEM> writer (ret.raw ());
	proc.invoke (writer);
	writer.write_terminator ();
	*this = std::move (ret);
}

template <class ITEM>
template <class... ARGS>
inline String<ITEM, ARGC<-2>> String<ITEM, ARGC<-2>>::concat (const ARGS &...args) {
	String ret (__int64 (8195));
	TextWriter<ITEM> writer (ret.raw ());
	(Private::concat_write (writer, args), ...);
	writer.write_terminator ();
	return ret;
}

// JSON output: the indentation repeater and the quoted-string and number
// forms every JSON writer uses.

// Writes what goes before every item or closing bracket of a JSON document:
// CR LF, the separator when the level already has an item (comma first), and
// the indent once per open level; inside an inline block only the separator.
template <class CHAR>
class TextRepeater : public TextWriter<CHAR>::Binder {
public:
	explicit TextRepeater (const String<CHAR> &indent, const String<CHAR> &comma)
		: mIndent (indent), mComma (comma) {
		mInline = SharedRef<__int64>::make (mMaxDepth);
		mFirst = SharedRef<Deque<bool, ARGC<-2>>>::make (2 * mMaxDepth);
		mInlineCell = &mInline.to ();
		mFirstCell = &mFirst.to ();
		mFirstCell->add (true);
	}

	__int64 depth () const noexcept {
		return mCounter;
	}

	void lock () {
		dynamic_assert (mCounter < mMaxDepth);
		mFirstCell->add (true);
		mCounter++;
	}

	void unlock () {
		Deque<bool, ARGC<-2>> &levels = *mFirstCell;
		const Deque<bool, ARGC<-2>> &r1x = levels;
		dynamic_assert (!r1x.empty ());
		levels.pop ();
		dynamic_assert (!r1x.empty ());
		levels[levels.tail ()] = true;
		mCounter--;
	}

	// The block opened next stays on one line.
	void begin_inline () {
		*mInlineCell = mCounter;
	}

	void write_to (TextWriter<CHAR> &writer) const override {
		__int64 &inline_at = *mInlineCell;
		Deque<bool, ARGC<-2>> &firsts = *mFirstCell;
		bool &first = firsts[firsts.tail ()];
		if (inline_at < mCounter) {
			if (!first)
				writer.write (mComma);
			first = false;
			return;
		}
		if (inline_at == mCounter && first) {
			inline_at = mMaxDepth;
			first = false;
			return;
		}
		writer.write (ARGVAR<ARGVP<ARGC<3>>>);
		if (!first)
			writer.write (mComma);
		first = false;
		for (__int64 i = 0; i < mCounter; i++)
			writer.write (mIndent);
	}

	// A double quote, the text with TAB, BS, CR, LF, FF, '"', '/' and '\'
	// escaped by letter and the other control characters (and DEL) as \u00XX,
	// a double quote. Every other byte passes unchanged.
	static void write_escaped_string (TextWriter<CHAR> &writer, const String<CHAR> &text) {
		static constexpr char kHex[] = "0123456789ABCDEF";
		writer.write (CHAR ('\"'));
		const __int64 len = text.length ();
		const CHAR *const chars = len > 0 ? &text.get (0) : nullptr;
		__int64 run_start = 0;
		for (__int64 i = 0; i < len; i++) {
			const auto code = std::make_unsigned_t<CHAR> (chars[i]);
			const char letter = escape_letter (code);
			if (letter == 0 && code >= 0x20 && code != 0x7F)
				continue;
			// the plain run before this character in one piece
			if (i > run_start)
				writer.write (Buffer<CHAR, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, chars + run_start, i - run_start));
			run_start = i + 1;
			if (letter != 0) {
				writer.write (CHAR ('\\'));
				writer.write (CHAR (letter));
			} else {
				writer.write (CHAR ('\\'));
				writer.write (CHAR ('u'));
				writer.write (CHAR ('0'));
				writer.write (CHAR ('0'));
				writer.write (CHAR (kHex[(code >> 4) & 15]));
				writer.write (CHAR (kHex[code & 15]));
			}
		}
		if (len > run_start)
			writer.write (Buffer<CHAR, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, chars + run_start, len - run_start));
		writer.write (CHAR ('\"'));
	}

	// 13 significant digits; a value that is not finite is null.
	static void write_number (TextWriter<CHAR> &writer, const double &value) {
		if (!std::isfinite (value)) {
			writer.write (CHAR ('n'));
			writer.write (CHAR ('u'));
			writer.write (CHAR ('l'));
			writer.write (CHAR ('l'));
			return;
		}
		writer.write (value);
	}

private:
	static constexpr char escape_letter (const unsigned &item) noexcept {
		switch (item) {
		case 0x09:
			return 't';
		case 0x08:
			return 'b';
		case 0x0D:
			return 'r';
		case 0x0A:
			return 'n';
		case 0x0C:
			return 'f';
		case 0x22:
			return '\"';
		case 0x2F:
			return '/';
		case 0x5C:
			return '\\';
		default:
			return 0;
		}
	}

	__int64 mMaxDepth = 256;
	String<CHAR> mIndent;
	String<CHAR> mComma;
	__int64 mCounter = 0;
	SharedRef<__int64> mInline;
	SharedRef<Deque<bool, ARGC<-2>>> mFirst;
	// what the two references hold, reached without their type checks
	__int64 *mInlineCell = nullptr;
	Deque<bool, ARGC<-2>> *mFirstCell = nullptr;
};

} // namespace Kelo
