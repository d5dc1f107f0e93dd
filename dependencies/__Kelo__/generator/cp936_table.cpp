// Writes the code page 936 pair table {UTF-16 unit, code} from the system's
// converter data (glibc iconv): GBK, the user-defined areas of GB18030's
// two-byte range (private-use units), best-fit ASCII for Latin-1 letters
// GBK lacks, and the rows fixed by definition (0x80 U+20AC, 0xFF U+F8F5,
// 0xAAA1 U+E000, U+00E2 and U+00AA to 0x61). Rows are sorted by unit.
//
// usage: kelo_cp936_table OUTPUT
#include <iconv.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace {

class Converter {
public:
	Converter (const char *to, const char *from) {
		mHandle = iconv_open (to, from);
	}

	~Converter () {
		if (ok ())
			iconv_close (mHandle);
	}

	bool ok () const {
		return mHandle != (iconv_t) -1;
	}

	// The output bytes of one input, or -1.
	int convert (const unsigned char *in, size_t len, unsigned char (&out)[16]) {
		iconv (mHandle, nullptr, nullptr, nullptr, nullptr);
		char *ip = reinterpret_cast<char *> (const_cast<unsigned char *> (in));
		char *op = reinterpret_cast<char *> (out);
		size_t il = len;
		size_t ol = sizeof (out);
		if (iconv (mHandle, &ip, &il, &op, &ol) == (size_t) -1 || il != 0)
			return -1;
		if (iconv (mHandle, nullptr, nullptr, &op, &ol) == (size_t) -1)
			return -1;
		return int (sizeof (out) - ol);
	}

private:
	iconv_t mHandle;
};

// The code of a unit in a converter: one byte, or a double-byte code
// (lead 0x81-0xFE, trail 0x40-0xFE without 0x7F); 0 for none.
unsigned code_of (Converter &cvt, unsigned unit) {
	const unsigned char in[2] = {static_cast<unsigned char> (unit & 0xFF), static_cast<unsigned char> (unit >> 8)};
	unsigned char out[16];
	const int n = cvt.convert (in, 2, out);
	if (n == 1)
		return out[0];
	if (n == 2 && out[0] >= 0x81 && out[0] <= 0xFE && out[1] >= 0x40 && out[1] <= 0xFE && out[1] != 0x7F)
		return unsigned (out[0]) << 8 | out[1];
	return 0;
}

} // namespace

int main (int argc, char **argv) {
	if (argc != 2) {
		std::fprintf (stderr, "usage: %s OUTPUT\n", argv[0]);
		return 2;
	}
	// Transliteration follows the locale's rules.
	if (std::setlocale (LC_ALL, "C.UTF-8") == nullptr)
		std::setlocale (LC_ALL, "");
	Converter gbk ("GBK", "UTF-16LE");
	Converter gb18030 ("GB18030", "UTF-16LE");
	Converter gbk_back ("UTF-16LE", "GBK");
	Converter best ("GBK//TRANSLIT", "UTF-16LE");
	if (!gbk.ok () || !gb18030.ok () || !gbk_back.ok () || !best.ok ()) {
		std::fprintf (stderr, "cp936 table: the system has no GBK / GB18030 converter\n");
		return 1;
	}
	std::map<unsigned, unsigned> rows;
	std::set<unsigned> codes;
	for (unsigned u = 1; u <= 0xFFFF; u++) {
		if (u >= 0xD800 && u <= 0xDFFF)
			continue;
		const unsigned c = code_of (gbk, u);
		if (c == 0)
			continue;
		rows[u] = c;
		codes.insert (c);
	}
	// Two-byte codes GBK leaves unassigned (the user-defined areas).
	for (unsigned u = 0xE000; u <= 0xF8FF; u++) {
		if (rows.count (u) != 0)
			continue;
		const unsigned c = code_of (gb18030, u);
		if (c <= 0xFF || codes.count (c) != 0)
			continue;
		const unsigned char in[2] = {static_cast<unsigned char> (c >> 8), static_cast<unsigned char> (c & 0xFF)};
		unsigned char out[16];
		if (gbk_back.convert (in, 2, out) >= 0)
			continue;
		rows[u] = c;
		codes.insert (c);
	}
	// Latin-1 letters and signs that GBK lacks: their ASCII best fit.
	for (unsigned u = 0xA0; u <= 0xFF; u++) {
		if (rows.count (u) != 0)
			continue;
		const unsigned c = code_of (best, u);
		if (c >= 0x21 && c <= 0x7E && c != '?')
			rows[u] = c;
	}
	const unsigned fixed[][2] = {{0x20AC, 0x80}, {0xF8F5, 0xFF}, {0xE000, 0xAAA1}, {0x00E2, 0x61}, {0x00AA, 0x61}};
	for (const auto &i : fixed)
		rows[i[0]] = i[1];
	if (rows.size () < 20000) {
		std::fprintf (stderr, "cp936 table: only %zu rows, the converter data looks incomplete\n", rows.size ());
		return 1;
	}
	std::FILE *out = std::fopen (argv[1], "w");
	if (out == nullptr) {
		std::perror (argv[1]);
		return 1;
	}
	std::fprintf (out, "// Generated at build time from the system's converter data; do not edit.\n");
	std::fprintf (out, "// %zu rows {UTF-16 unit, code page 936 code}, sorted by unit.\n", rows.size ());
	for (const auto &[u, c] : rows)
		std::fprintf (out, "{0x%04X, 0x%04X},\n", u, c);
	if (std::fclose (out) != 0) {
		std::perror (argv[1]);
		return 1;
	}
	return 0;
}
