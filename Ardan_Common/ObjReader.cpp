#include "ObjReader.hpp"

#include "kelo_debugger.hpp"
#include "kelo_filesystem.hpp"
#include "kelo_serialization.hpp"

#include <tiny_obj_loader.h>

#include <array>
#include <cmath>
#include <istream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace Ardan {

namespace {

using Kelo::ARGC;
using Kelo::FileSystemProc;

// Loader texts longer than this are cut before they are logged.
constexpr std::size_t LOG_TEXT_LIMIT = 65536;

Kelo::Buffer<char, ARGC<-4>> log_view (const std::string &text) {
	const std::size_t length = text.size () < LOG_TEXT_LIMIT ? text.size () : LOG_TEXT_LIMIT;
	return Kelo::Buffer<char, ARGC<-4>> (Kelo::ARGVAR<Kelo::ARGVP<ARGC<0>>>, text.data (), __int64 (length));
}

// A loaded file read as a stream, without a copy.
class LoadedStream {
public:
	explicit LoadedStream (const Kelo::Buffer<unsigned char, ARGC<-2>> &file)
		: mStream (&mBuffer) {
		char *const begin = reinterpret_cast<char *> (const_cast<unsigned char *> (file.self ()));
		mBuffer.set (begin, begin + file.size ());
	}

	std::istream &stream () noexcept {
		return mStream;
	}

private:
	struct View : std::streambuf {
		void set (char *begin, char *end) {
			setg (begin, begin, end);
		}
	};

	View mBuffer;
	std::istream mStream;
};

bool digit_character (const char &item) noexcept {
	return item >= '0' && item <= '9';
}

constexpr unsigned char BYTE_TEXT = 0;
constexpr unsigned char BYTE_BLANK = 1;
constexpr unsigned char BYTE_LINE_END = 2;
constexpr unsigned char BYTE_CONTROL = 3;

// Printable text and UTF-8 bytes are text; CR and LF end a line; no other
// control character but TAB may occur.
unsigned char byte_class (const char &item) noexcept {
	static constexpr auto kClass = [] () {
		std::array<unsigned char, 256> ret {};
		for (int i = 0; i < 0x20; i++)
			ret[std::size_t (i)] = BYTE_CONTROL;
		ret[0x7F] = BYTE_CONTROL;
		ret[' '] = BYTE_BLANK;
		ret['\t'] = BYTE_BLANK;
		ret['\n'] = BYTE_LINE_END;
		ret['\r'] = BYTE_LINE_END;
		return ret;
	} ();
	return kClass[static_cast<unsigned char> (item)];
}

// The statements of the format (and the loader's two extensions).
bool statement_keyword (const std::string_view &keyword) noexcept {
	static constexpr std::string_view kKeywords[] = {
		"v", "vt", "vn", "vp", "vw", "f", "l", "p", "t", "g", "o", "s", "mg",
		"usemtl", "mtllib", "usemap", "maplib", "shadow_obj", "trace_obj",
		"cstype", "deg", "bmat", "step", "curv", "curv2", "surf", "parm", "trim",
		"hole", "scrv", "sp", "end", "con", "bevel", "c_interp", "d_interp", "lod",
		"ctech", "stech"};
	for (const auto &i : kKeywords)
		if (keyword == i)
			return true;
	return false;
}

// A decimal real as the loader reads it whole: [+-] (digits [. digits] | . digits)
// [(e|E) [+-] digits], the exponent below 10000.
bool real_token (const std::string_view &token) noexcept {
	std::size_t ix = 0;
	const std::size_t n = token.size ();
	if (ix < n && (token[ix] == '+' || token[ix] == '-'))
		ix++;
	std::size_t digits = 0;
	while (ix < n && digit_character (token[ix])) {
		ix++;
		digits++;
	}
	if (ix < n && token[ix] == '.') {
		ix++;
		while (ix < n && digit_character (token[ix])) {
			ix++;
			digits++;
		}
	}
	if (digits == 0)
		return false;
	if (ix < n && (token[ix] == 'e' || token[ix] == 'E')) {
		ix++;
		if (ix < n && (token[ix] == '+' || token[ix] == '-'))
			ix++;
		__int64 exponent = 0;
		std::size_t exponent_digits = 0;
		while (ix < n && digit_character (token[ix])) {
			exponent = exponent * 10 + (token[ix] - '0');
			if (exponent >= 10000)
				return false;
			ix++;
			exponent_digits++;
		}
		if (exponent_digits == 0)
			return false;
	}
	return ix == n;
}

// A non-zero index that fits the loader's int, read from ix on up to a "/"
// or the end of the token; false for anything else.
bool index_token (const std::string_view &token, std::size_t &ix, __int64 &index) noexcept {
	const std::size_t n = token.size ();
	bool negative = false;
	if (ix < n && (token[ix] == '+' || token[ix] == '-')) {
		negative = token[ix] == '-';
		ix++;
	}
	const std::size_t first = ix;
	__int64 magnitude = 0;
	for (; ix < n && token[ix] != '/'; ix++) {
		if (!digit_character (token[ix]))
			return false;
		magnitude = magnitude * 10 + (token[ix] - '0');
		if (magnitude > 2147483647)
			return false;
	}
	if (ix == first || magnitude == 0)
		return false;
	index = negative ? -magnitude : magnitude;
	return true;
}

// Counts of the lists as the statements so far have filled them, and the
// greatest plain (1-based) index of each list met so far.
struct COUNT_PACK {
	__int64 mVertex;
	__int64 mNormal;
	__int64 mTexcoord;
	__int64 mTopVertex;
	__int64 mTopNormal;
	__int64 mTopTexcoord;
};

// A relative (negative) index must reach a list entry already read; a plain
// one is checked against the whole list at the end.
bool reachable_index (const __int64 &index, const __int64 &count, __int64 &top) noexcept {
	if (index > 0) {
		top = index > top ? index : top;
		return true;
	}
	return -index <= count;
}

// One face corner: v, v/t, v//n or v/t/n.
inline bool corner_token (const std::string_view &token, COUNT_PACK &count) noexcept {
	std::size_t ix = 0;
	__int64 index = 0;
	if (!index_token (token, ix, index) || !reachable_index (index, count.mVertex, count.mTopVertex))
		return false;
	if (ix == token.size ())
		return true;
	ix++;
	if (ix < token.size () && token[ix] != '/') {
		if (!index_token (token, ix, index) || !reachable_index (index, count.mTexcoord, count.mTopTexcoord))
			return false;
		if (ix == token.size ())
			return true;
	}
	ix++;
	return index_token (token, ix, index) && ix == token.size () && reachable_index (index, count.mNormal, count.mTopNormal);
}

// The tokens of one line at a time, split at blanks, in one pass over the
// text; a "#" starts a comment to the end of the line.
class LineTokens {
public:
	explicit LineTokens (const std::string_view &text, const std::size_t &start) noexcept
		: mText (text), mRead (start) {}

	bool more () const noexcept {
		return mRead < mText.size ();
	}

	// Where a control byte stopped the reading, else npos.
	std::size_t control_at () const noexcept {
		return mControlAt;
	}

	// The next token of the current line; false at its end.
	bool next (std::string_view &token) {
		const std::size_t n = mText.size ();
		while (mRead < n && byte_class (mText[mRead]) == BYTE_BLANK)
			mRead++;
		if (mRead >= n)
			return false;
		const unsigned char r1x = byte_class (mText[mRead]);
		if (r1x == BYTE_LINE_END || mText[mRead] == '#')
			return false;
		if (r1x == BYTE_CONTROL)
			mControlAt = mRead;
		dynamic_assert (r1x != BYTE_CONTROL);
		const std::size_t begin = mRead;
		while (mRead < n && byte_class (mText[mRead]) == BYTE_TEXT)
			mRead++;
		token = mText.substr (begin, mRead - begin);
		return true;
	}

	// Skips the rest of the line and its end: LF, CR or CR LF.
	void next_line () {
		const std::size_t n = mText.size ();
		while (mRead < n) {
			const unsigned char r1x = byte_class (mText[mRead]);
			if (r1x == BYTE_LINE_END)
				break;
			if (r1x == BYTE_CONTROL)
				mControlAt = mRead;
			dynamic_assert (r1x != BYTE_CONTROL);
			mRead++;
		}
		if (mRead >= n)
			return;
		mRead++;
		if (mText[mRead - 1] == '\r' && mRead < n && mText[mRead] == '\n')
			mRead++;
	}

private:
	std::string_view mText;
	std::size_t mRead;
	std::size_t mControlAt = std::string_view::npos;
};

std::size_t offset_in (const std::string_view &text, const std::string_view &token) noexcept {
	return std::size_t (token.data () - text.data ());
}

// The first face corner past the end of a list that the whole text fills
// as counts says, read again once that check has failed: where the reading
// should have stopped.
std::size_t corner_past_the_end (const std::string_view &text, const std::size_t &start, const COUNT_PACK &counts) {
	COUNT_PACK tops {counts.mVertex, counts.mNormal, counts.mTexcoord, 0, 0, 0};
	LineTokens tokens (text, start);
	for (; tokens.more (); tokens.next_line ()) {
		std::string_view keyword;
		if (!tokens.next (keyword) || keyword != "f")
			continue;
		std::string_view token;
		while (tokens.next (token)) {
			if (!corner_token (token, tops))
				continue;
			if (tops.mTopVertex > counts.mVertex || tops.mTopNormal > counts.mNormal || tops.mTopTexcoord > counts.mTexcoord)
				return offset_in (text, token);
		}
	}
	return text.size ();
}

// The loader reads past what it cannot parse (a missing number reads as 0, a
// bad corner takes the next one's digits, an unknown line is dropped), so the
// text is checked first: every statement the records come from must be whole.
// A failure says where reading stopped: the keyword or the token checked.
void check_obj_text (const Kelo::Buffer<unsigned char, ARGC<-2>> &file) {
	dynamic_assert (file.size () > 0);
	const std::string_view text (reinterpret_cast<const char *> (file.self ()), std::size_t (file.size ()));
	COUNT_PACK counts {0, 0, 0, 0, 0, 0};
	COUNT_PACK &r2x = counts;
	// A byte-order mark: the loader takes it into the first keyword.
	const bool byte_order_mark = text.substr (0, 3) == std::string_view ("\xEF\xBB\xBF");
	const bool &r3x = byte_order_mark;
	const std::size_t start = byte_order_mark ? 3 : 0;
	LineTokens tokens (text, start);
	// the statement's keyword and the token being checked: where a failure
	// stopped (no token between a line's tokens and its next keyword)
	std::string_view keyword;
	std::string_view token;
	std::size_t past_the_end = std::string_view::npos;
	try {
		for (bool first_line = true; tokens.more (); first_line = false, tokens.next_line ()) {
			if (!tokens.next (keyword))
				continue;
			const bool &r4x = first_line;
			dynamic_assert (!(r4x && r3x));
			const std::string_view &r7x = keyword;
			const bool r17x = keyword == "v" || keyword == "f" || keyword == "vn" || keyword == "vt";
			dynamic_assert (r17x || statement_keyword (r7x));
			const std::string_view &r10x = token;
			__int64 token_count = 0;
			const __int64 &r11x = token_count;
			if (keyword == "f") {
				while (tokens.next (token)) {
					dynamic_assert (corner_token (r10x, r2x));
					token_count++;
				}
				token = std::string_view ();
				dynamic_assert (r11x >= 3);
				continue;
			}
			if (keyword == "v" || keyword == "vn" || keyword == "vt") {
				while (tokens.next (token)) {
					dynamic_assert (real_token (r10x));
					token_count++;
				}
				token = std::string_view ();
			}
			if (keyword == "v") {
				dynamic_assert (r11x >= 3 && r11x <= 7);
				counts.mVertex++;
			} else if (keyword == "vn") {
				dynamic_assert (r11x == 3);
				counts.mNormal++;
			} else if (keyword == "vt") {
				dynamic_assert (r11x >= 1 && r11x <= 3);
				counts.mTexcoord++;
			}
		}
		if (!(r2x.mTopVertex <= r2x.mVertex && r2x.mTopNormal <= r2x.mNormal && r2x.mTopTexcoord <= r2x.mTexcoord))
			past_the_end = corner_past_the_end (text, start, counts);
		// The loader drops a quad with such a corner without failing.
		dynamic_assert (r2x.mTopVertex <= r2x.mVertex);
		dynamic_assert (r2x.mTopNormal <= r2x.mNormal);
		dynamic_assert (r2x.mTopTexcoord <= r2x.mTexcoord);
	} catch (Kelo::Exception &e) {
		std::size_t stop = start;
		if (tokens.control_at () != std::string_view::npos)
			stop = tokens.control_at ();
		else if (past_the_end != std::string_view::npos)
			stop = past_the_end;
		else if (token.data () != nullptr)
			stop = offset_in (text, token);
		else if (keyword.data () != nullptr)
			stop = offset_in (text, keyword);
		Kelo::about_text_position (e, file.self (), file.size (), __int64 (stop));
		throw;
	}
}

bool finite_real (const tinyobj::real_t &value) noexcept {
	return std::isfinite (value);
}

// -1 (none) or a position in [0, count).
bool optional_index (const int &index, const __int64 &count) noexcept {
	return index == -1 || (index >= 0 && index < count);
}

Kelo::Array<Kelo::Vector<double>, ARGC<-2>> copy_vectors (const std::vector<tinyobj::real_t> &list, const double &w) {
	dynamic_assert (list.size () % 3 == 0);
	Kelo::Array<Kelo::Vector<double>, ARGC<-2>> ret (__int64 (list.size () / 3));
	for (__int64 i = 0; i < ret.size (); i++) {
		const tinyobj::real_t *const xyz = list.data () + i * 3;
		const tinyobj::real_t *const &r1x = xyz;
		dynamic_assert (finite_real (r1x[0]) && finite_real (r1x[1]) && finite_real (r1x[2]));
		ret[i] = Kelo::Vector<double> (double (xyz[0]), double (xyz[1]), double (xyz[2]), w);
	}
	return ret;
}

Kelo::Array<Kelo::Array<double, ARGC<2>>, ARGC<-2>> copy_texcoords (const std::vector<tinyobj::real_t> &list) {
	dynamic_assert (list.size () % 2 == 0);
	Kelo::Array<Kelo::Array<double, ARGC<2>>, ARGC<-2>> ret (__int64 (list.size () / 2));
	for (__int64 i = 0; i < ret.size (); i++) {
		const tinyobj::real_t *const uv = list.data () + i * 2;
		const tinyobj::real_t *const &r1x = uv;
		dynamic_assert (finite_real (r1x[0]) && finite_real (r1x[1]));
		ret[i][0] = double (uv[0]);
		ret[i][1] = double (uv[1]);
	}
	return ret;
}

Kelo::String<char> copy_text (const std::string &text) {
	return Kelo::String<char> (text.c_str ());
}

// The loader's messages (each ended by a line end) on one line, "; " between
// them, cut like the log lines.
std::string one_line (const std::string &text) {
	std::string ret;
	std::size_t begin = 0;
	while (begin < text.size () && ret.size () < LOG_TEXT_LIMIT) {
		std::size_t end = text.find_first_of ("\r\n", begin);
		if (end == std::string::npos)
			end = text.size ();
		if (end > begin)
			ret += (ret.empty () ? "" : "; ") + text.substr (begin, end - begin);
		begin = end + 1;
	}
	return ret.size () < LOG_TEXT_LIMIT ? ret : ret.substr (0, LOG_TEXT_LIMIT);
}

// Every corner inside its list, every face whole and of three corners when
// triangulated, every material inside the material list.
ObjReader::Shape_t copy_shape (const tinyobj::shape_t &shape, const ObjReader::Attrib_t &attrib, const __int64 &materials, const bool &triangulate) {
	ObjReader::Shape_t ret;
	const tinyobj::mesh_t &mesh = shape.mesh;
	const tinyobj::mesh_t &r1x = mesh;
	dynamic_assert (r1x.material_ids.size () == r1x.num_face_vertices.size ());
	ret.mesh.num_face_vertices = Kelo::Array<__int64, ARGC<-2>> (__int64 (mesh.num_face_vertices.size ()));
	ret.mesh.material_ids = Kelo::Array<__int64, ARGC<-2>> (__int64 (mesh.material_ids.size ()));
	__int64 corner_total = 0;
	for (__int64 i = 0; i < ret.mesh.num_face_vertices.size (); i++) {
		const __int64 corners = __int64 (mesh.num_face_vertices[std::size_t (i)]);
		const __int64 &r3x = corners;
		dynamic_assert (r3x >= 3);
		dynamic_assert (!triangulate || r3x == 3);
		const int material = mesh.material_ids[std::size_t (i)];
		const int &r4x = material;
		dynamic_assert (optional_index (r4x, materials));
		ret.mesh.num_face_vertices[i] = corners;
		ret.mesh.material_ids[i] = __int64 (material);
		corner_total += corners;
	}
	// A face of more than 255 corners loses its count in the loader.
	const __int64 &r2x = corner_total;
	dynamic_assert (r2x == __int64 (r1x.indices.size ()));
	ret.mesh.indices = Kelo::Array<ObjReader::Index_t, ARGC<-2>> (corner_total);
	const __int64 r5x = attrib.vertices.size ();
	const __int64 r6x = attrib.normals.size ();
	const __int64 r7x = attrib.texcoords.size ();
	for (__int64 i = 0; i < corner_total; i++) {
		const tinyobj::index_t &corner = mesh.indices[std::size_t (i)];
		const tinyobj::index_t &r8x = corner;
		dynamic_assert (r8x.vertex_index >= 0 && r8x.vertex_index < r5x);
		dynamic_assert (optional_index (r8x.normal_index, r6x));
		dynamic_assert (optional_index (r8x.texcoord_index, r7x));
		ret.mesh.indices[i] = ObjReader::Index_t {__int64 (corner.vertex_index), __int64 (corner.normal_index), __int64 (corner.texcoord_index)};
	}
	ret.name = copy_text (shape.name);
	return ret;
}

} // namespace

void ObjReader::LoadObj (const Kelo::String<char, ARGC<-2>> &filename, const Kelo::String<char, ARGC<-2>> &base_path, Attrib_t &attrib, Kelo::Array<Material_t, ARGC<-2>> &materials, Kelo::Array<Shape_t, ARGC<-2>> &shapes, bool triangulate) {
	dynamic_assert_file (filename.empty () ? "" : filename.raw ().self (), FileSystemProc::why_not_a_file (filename), FileSystemProc::find_file (filename));
	// The material libraries' folder goes unused (they are not opened), but
	// an empty one fails as taking its first character does.
	static_cast<void> (base_path.get (0));
	// a failure that names no file of its own names this one
	FileSystemProc::on_file (filename, [&] () {
		// The loader reads the bytes checked here, never the path again.
		const auto file = FileSystemProc::load_file (filename);
		check_obj_text (file);
		tinyobj::attrib_t loaded_attrib;
		std::vector<tinyobj::shape_t> loaded_shapes;
		std::vector<tinyobj::material_t> loaded_materials;
		std::string warnings;
		std::string parser_errors;
		LoadedStream stream (file);
		const bool loaded = tinyobj::LoadObj (&loaded_attrib, &loaded_shapes, &loaded_materials, &warnings, &parser_errors, &stream.stream (), nullptr, triangulate, true);
		auto &console = Kelo::Singleton<Kelo::ConsoleService>::instance ();
		if (!warnings.empty ())
			console.warn (Kelo::Plain<char> ("WARN: "), log_view (warnings));
		// Error text means the load broke off: the records it left are partial.
		if (!parser_errors.empty ()) {
			console.warn (Kelo::Plain<char> ("ERR: "), log_view (parser_errors));
			try {
				dynamic_assert (parser_errors.empty ());
			} catch (Kelo::Exception &e) {
				e.about (one_line (parser_errors));
				throw;
			}
		}
		if (!loaded) {
			console.error (Kelo::Plain<char> ("Failed to load obj file...... "));
			dynamic_assert (false);
		}
		Attrib_t new_attrib;
		new_attrib.vertices = copy_vectors (loaded_attrib.vertices, 1);
		new_attrib.normals = copy_vectors (loaded_attrib.normals, 0);
		new_attrib.texcoords = copy_texcoords (loaded_attrib.texcoords);
		Kelo::Array<Material_t, ARGC<-2>> new_materials (__int64 (loaded_materials.size ()));
		for (__int64 i = 0; i < new_materials.size (); i++) {
			new_materials[i].name = copy_text (loaded_materials[std::size_t (i)].name);
			new_materials[i].diffuse_texname = copy_text (loaded_materials[std::size_t (i)].diffuse_texname);
		}
		Kelo::Array<Shape_t, ARGC<-2>> new_shapes (__int64 (loaded_shapes.size ()));
		for (__int64 i = 0; i < new_shapes.size (); i++)
			new_shapes[i] = copy_shape (loaded_shapes[std::size_t (i)], new_attrib, new_materials.size (), triangulate);
		console.debug (Kelo::Plain<char> ("Loading obj file succeeded...... "));
		attrib = std::move (new_attrib);
		materials = std::move (new_materials);
		shapes = std::move (new_shapes);
	});
}

} // namespace Ardan
