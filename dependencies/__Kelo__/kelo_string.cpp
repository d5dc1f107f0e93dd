// The ANSI code page: the locale's codeset and the code page 936 table.
#include "kelo_string.hpp"

#include <langinfo.h>

#include <atomic>
#include <strings.h>

namespace Kelo {

namespace {

struct CP936_ROWS {
	const char16_t (*mRows)[2];
	__int64 mCount;
};

// The built-in pair table {UTF-16 unit, code}, sorted by unit.
CP936_ROWS cp936_rows () noexcept {
	static constexpr char16_t kRows[][2] = {
#include "kelo_cp936_table.inc"
	};
	return CP936_ROWS {kRows, __int64 (sizeof (kRows) / sizeof (kRows[0]))};
}

std::atomic<const char *> &forced_codeset () noexcept {
	static std::atomic<const char *> ret {nullptr};
	return ret;
}

} // namespace

// A view on the pair table and an index from one column to the row.
struct StringProc::CP936_TABLE {
	Buffer<char16_t[2], ARGC<-4>> mTable;
	HashSet<char16_t, ARGC<-2>> mIndex;

	// Keyed by the code (column 1, decoding) or by the unit (column 0,
	// encoding); a key met twice keeps its first row, the smallest unit.
	explicit CP936_TABLE (const __int64 &column)
		: mTable (ARGVAR<ARGVP<ARGC<0>>>, cp936_rows ().mRows, cp936_rows ().mCount), mIndex (cp936_rows ().mCount), mColumn (column) {
		for (__int64 i = 0; i < mTable.size (); i++)
			mIndex.add (mTable.get (i)[mColumn], i);
	}

	// The other column of the key's row, or "?".
	char16_t lookup (const char16_t &key, bool &found) const {
		const __int64 ix = mIndex.map (key);
		found = ix != VAR_NONE;
		if (!found)
			return u'?';
		return mTable.get (ix)[1 - mColumn];
	}

	__int64 mColumn;
};

namespace {

// Each table is built on first use; a failed build is tried again next time.
const StringProc::CP936_TABLE &cp936_decoding () {
	static const StringProc::CP936_TABLE ret (1);
	return ret;
}

const StringProc::CP936_TABLE &cp936_encoding () {
	static const StringProc::CP936_TABLE ret (0);
	return ret;
}

// Bytes 0x81 to 0xFE start a pair unless the table has them as one character;
// both bytes of a pair are consumed, a pair without a row gives "?".
String<char16_t> cp936_decode (const String<char> &src) {
	const StringProc::CP936_TABLE &table = cp936_decoding ();
	String<char16_t> ret;
	const __int64 len = src.length ();
	if (len == 0)
		return ret;
	ret = String<char16_t> (len);
	__int64 iw = 0;
	char16_t key = 0;
	bool lead = false;
	for (__int64 i = 0; i < len; i++) {
		const unsigned char b = STRUA (src.get (i));
		key = lead ? char16_t ((key << 8) | b) : char16_t (b);
		bool found = false;
		const char16_t unit = table.lookup (key, found);
		if (lead) {
			ret.get (iw++) = unit;
			lead = false;
		} else if (found) {
			ret.get (iw++) = unit;
		} else {
			lead = true;
		}
	}
	if (lead)
		ret.get (iw++) = u'?';
	return ret;
}

// A code below 256 is one byte, others two; a unit without a row gives "?".
String<char> cp936_encode (const char16_t *src, const __int64 &len) {
	const StringProc::CP936_TABLE &table = cp936_encoding ();
	String<char> ret;
	if (len == 0)
		return ret;
	ret = String<char> (2 * len);
	__int64 iw = 0;
	for (__int64 i = 0; i < len; i++) {
		bool found = false;
		const char16_t code = table.lookup (src[i], found);
		if (code >= 256) {
			ret.get (iw++) = char (code >> 8);
			ret.get (iw++) = char (code & 0xFF);
		} else {
			ret.get (iw++) = char (code);
		}
	}
	return ret;
}

const char16_t *raw_units (const String<char16_t> &src) noexcept {
	return src.size () > 0 ? &src.get (0) : nullptr;
}

// ANSI bytes as UTF-8 text and back: the same bytes.
template <class OUT, class IN>
String<OUT> same_bytes (const String<IN> &src) {
	String<OUT> ret;
	const __int64 len = src.length ();
	if (len == 0)
		return ret;
	ret = String<OUT> (len);
	BasicProc::copy_bytes (&ret.get (0), &src.get (0), std::size_t (len));
	return ret;
}

} // namespace

const char *LocaleStaticProc::static_locale_codeset () noexcept {
	const char *const forced = forced_codeset ().load (std::memory_order_acquire);
	if (forced != nullptr)
		return forced;
	return ::nl_langinfo (CODESET);
}

bool LocaleStaticProc::static_locale_cp936 (const char *codeset) noexcept {
	if (codeset == nullptr)
		return false;
	for (const char *i : {"GBK", "GB2312", "GB18030", "CP936"})
		if (::strcasecmp (codeset, i) == 0)
			return true;
	return false;
}

void LocaleStaticProc::static_locale_force_codeset (const char *codeset) noexcept {
	forced_codeset ().store (codeset, std::memory_order_release);
}

String<char16_t> StringProc::cvt_as_ws (const String<char> &src) {
	const char *const codeset = LocaleStaticProc::static_locale_codeset ();
	const char *const &r1x = codeset;
	dynamic_assert (r1x != nullptr);
	if (LocaleStaticProc::static_locale_cp936 (codeset))
		return cp936_decode (src);
	const __int64 len = src.length ();
	return utf8_to_utf16 (len > 0 ? reinterpret_cast<const unsigned char *> (&src.get (0)) : nullptr, len);
}

String<char> StringProc::cvt_ws_as (const String<char16_t> &src) {
	const char *const codeset = LocaleStaticProc::static_locale_codeset ();
	const char *const &r1x = codeset;
	dynamic_assert (r1x != nullptr);
	if (LocaleStaticProc::static_locale_cp936 (codeset))
		return cp936_encode (raw_units (src), src.length ());
	return utf16_to_utf8<char> (raw_units (src), src.length ());
}

String<unsigned char> StringProc::cvt_as_u8s (const String<char> &src) {
	const char *const codeset = LocaleStaticProc::static_locale_codeset ();
	const char *const &r1x = codeset;
	dynamic_assert (r1x != nullptr);
	if (LocaleStaticProc::static_locale_cp936 (codeset))
		return cvt_u16s_u8s (cp936_decode (src));
	return same_bytes<unsigned char> (src);
}

String<char> StringProc::cvt_u8s_as (const String<unsigned char> &src) {
	const char *const codeset = LocaleStaticProc::static_locale_codeset ();
	const char *const &r1x = codeset;
	dynamic_assert (r1x != nullptr);
	if (LocaleStaticProc::static_locale_cp936 (codeset)) {
		const String<char16_t> wide = cvt_u8s_u16s (src);
		return cp936_encode (raw_units (wide), wide.length ());
	}
	return same_bytes<char> (src);
}

} // namespace Kelo
