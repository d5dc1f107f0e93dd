#pragma once

// Structured documents: the JSON reader (a node store walked by light
// handles) and the XML reader of the setting files with its tree merge.

#include "kelo_array.hpp"
#include "kelo_basic.hpp"
#include "kelo_stream.hpp"
#include "kelo_string.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include <sys/mman.h>

namespace Kelo {

using DEFAULT_RECURSIVE_SIZE = ARGC<256>;

// Where a read stopped in a text, for its failure: "line 3, column 7", both
// from 1, the column in bytes. A line ends at LF, CR LF or a lone CR; a
// leading byte-order mark takes no column. Counted only once a read failed;
// empty when there is no memory for the text.
inline std::string text_position (const unsigned char *text, const __int64 &size, const __int64 &offset) noexcept {
	const __int64 stop = offset < 0 ? 0 : (offset > size ? size : offset);
	__int64 line = 1;
	__int64 begin = stop >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF ? 3 : 0;
	for (__int64 i = begin; i < stop; i++) {
		if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= size || text[i + 1] != '\n'))) {
			line++;
			begin = i + 1;
		}
	}
	try {
		return "line " + std::to_string (line) + ", column " + std::to_string (stop - begin + 1);
	} catch (...) {
		return std::string ();
	}
}

// Adds to a reader's failure where in its text the reading stopped.
inline void about_text_position (Exception &failure, const unsigned char *text, const __int64 &size, const __int64 &offset) noexcept {
	const std::string position = text_position (text, size, offset);
	if (!position.empty ())
		failure.about (position);
}

namespace Private {

// The space characters of the token reader: blank, TAB, VT, BS, CR, LF, FF.
inline bool document_space (const unsigned char &item) noexcept {
	return item == 0x20 || (item >= 0x08 && item <= 0x0D);
}

// Raw bytes a quoted string refuses: controls that are no space, and DEL.
inline bool document_control (const unsigned char &item) noexcept {
	return (item < 33 || item == 127) && !document_space (item) && item != 0;
}

inline __int64 hex_value (const unsigned char &item) noexcept {
	if (item >= '0' && item <= '9')
		return item - '0';
	if (item >= 'a' && item <= 'f')
		return item - 'a' + 10;
	if (item >= 'A' && item <= 'F')
		return item - 'A' + 10;
	return VAR_NONE;
}

// A borrowed text with the end item 0 past its last byte (and at any 0 byte).
struct DocumentText {
	const unsigned char *mText = nullptr;
	__int64 mSize = 0;
	// the byte a failing token stopped at, when it is not where the reader
	// of the text stands
	mutable __int64 mStop = VAR_NONE;

	unsigned char operator[] (const __int64 &index) const noexcept {
		return index >= 0 && index < mSize ? mText[index] : 0;
	}

	void stop_at (const __int64 &pos) const noexcept {
		mStop = pos;
	}

	// Runs the token reader over count bytes from pos, behind prefix, so
	// that a failure there is the reader's own; it must fail, and reading
	// stopped at the byte stop. The copy holds the whole token, however long.
	template <class OP>
	[[noreturn]] void fail_at (const __int64 &stop, const char *prefix, const __int64 &pos, const __int64 &count, OP &&op) const {
		stop_at (stop);
		__int64 prefix_length = 0;
		while (prefix[prefix_length] != 0 && prefix_length < 31)
			prefix_length++;
		const __int64 token_length = pos >= 0 && pos < mSize ? std::min (count, mSize - pos) : 0;
		unsigned char local[64] = {};
		Buffer<unsigned char, ARGC<-1>> heap;
		if (2 + prefix_length + token_length > __int64 (sizeof (local)))
			heap = Buffer<unsigned char, ARGC<-1>> (2 + prefix_length + token_length, UNWRITTEN ());
		unsigned char *const copy = heap.size () > 0 ? heap.self () : local;
		__int64 n = 0;
		copy[n++] = ' ';
		for (__int64 i = 0; i < prefix_length; i++)
			copy[n++] = static_cast<unsigned char> (prefix[i]);
		for (__int64 i = 0; i < token_length; i++) {
			const unsigned char item = mText[pos + i];
			if (item == 0)
				break;
			copy[n++] = item;
		}
		copy[n] = 0;
		TextReader<unsigned char> reader (Buffer<unsigned char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, copy, n));
		RegularReader tokens (PhanRef<TextReader<unsigned char>> (reader), 2);
		tokens.next ();
		op (tokens);
		dynamic_assert (false);
		__builtin_unreachable ();
	}
};

// The characters from a position on.
struct DocumentCursor {
	const DocumentText &mText;
	__int64 mPos;

	unsigned char operator[] (const __int64 &index) const noexcept {
		return mText[mPos + index];
	}
};

// Appends the UTF-8 form of a code point.
inline __int64 put_utf8 (unsigned char *out, const std::uint32_t &c) noexcept {
	if (c < 0x80) {
		out[0] = static_cast<unsigned char> (c);
		return 1;
	}
	if (c < 0x800) {
		out[0] = static_cast<unsigned char> (0xC0 | (c >> 6));
		out[1] = static_cast<unsigned char> (0x80 | (c & 0x3F));
		return 2;
	}
	if (c < 0x10000) {
		out[0] = static_cast<unsigned char> (0xE0 | (c >> 12));
		out[1] = static_cast<unsigned char> (0x80 | ((c >> 6) & 0x3F));
		out[2] = static_cast<unsigned char> (0x80 | (c & 0x3F));
		return 3;
	}
	out[0] = static_cast<unsigned char> (0xF0 | (c >> 18));
	out[1] = static_cast<unsigned char> (0x80 | ((c >> 12) & 0x3F));
	out[2] = static_cast<unsigned char> (0x80 | ((c >> 6) & 0x3F));
	out[3] = static_cast<unsigned char> (0x80 | (c & 0x3F));
	return 4;
}

// A quoted string at pos: decodes it into the room alloc (n) gives for n
// bytes, returns the decoded length and moves pos past the closing quote.
// The letter escapes of the token reader, and \uXXXX with surrogate pairs;
// \u0000 (no place in a text) and a lone surrogate fail.
template <class ALLOC>
inline __int64 decode_quoted (const DocumentText &text, __int64 &pos, const bool &unicode, ALLOC &&alloc) {
	const auto fail = [&] (const char *prefix, const __int64 &at, const __int64 &count) {
		text.fail_at (at, prefix, at, count, [] (RegularReader &r) {
			r.read (ARGVAR<ARGVP<ARGC<3>>>);
		});
	};
	if (text[pos] != '\"')
		fail ("", pos, 2);
	__int64 i = pos + 1;
	__int64 length = 0;
	bool escaped = false;
	while (true) {
		const unsigned char item = text[i];
		if (item == 0)
			fail ("\"", i, 1);
		if (item == '\"')
			break;
		if (document_control (item))
			fail ("\"", i, 1);
		if (item == '\\') {
			const unsigned char next = text[i + 1];
			const bool known = next == 't' || next == 'v' || next == 'b' || next == 'r' || next == 'n' || next == 'f' || next == '\'' || next == '\"' || next == '/' || next == '\\' || (unicode && next == 'u');
			if (!known)
				fail ("\"\\", i + 1, 1);
			escaped = true;
			i += 2;
		} else {
			i++;
		}
		length++;
	}
	const __int64 end = i;
	if (!escaped) {
		if (length > 0)
			BasicProc::mem_copy (alloc (length), text.mText + pos + 1, length);
		pos = end + 1;
		return length;
	}
	// Escapes shrink the text; \uXXXX gives at most 3 bytes for 6, 4 for 12.
	unsigned char *const out = alloc (end - pos - 1);
	__int64 n = 0;
	for (i = pos + 1; i < end;) {
		const unsigned char item = text[i];
		if (item != '\\') {
			out[n++] = item;
			i++;
			continue;
		}
		const unsigned char next = text[i + 1];
		unsigned char letter = 0;
		switch (next) {
		case 't':
			letter = '\t';
			break;
		case 'v':
			letter = '\v';
			break;
		case 'b':
			letter = '\b';
			break;
		case 'r':
			letter = '\r';
			break;
		case 'n':
			letter = '\n';
			break;
		case 'f':
			letter = '\f';
			break;
		case '\'':
		case '\"':
		case '/':
		case '\\':
			letter = next;
			break;
		default:
			break;
		}
		if (letter != 0) {
			out[n++] = letter;
			i += 2;
			continue;
		}
		text.stop_at (i);
		std::uint32_t code = 0;
		const std::uint32_t &r6x = code;
		for (__int64 k = 0; k < 4; k++) {
			const __int64 digit = hex_value (text[i + 2 + k]);
			const __int64 &r7x = digit;
			dynamic_assert (r7x != VAR_NONE);
			code = code * 16 + std::uint32_t (digit);
		}
		i += 6;
		if (code >= 0xD800 && code < 0xDC00) {
			const bool r8x = text[i] == '\\' && text[i + 1] == 'u';
			dynamic_assert (r8x);
			std::uint32_t low = 0;
			for (__int64 k = 0; k < 4; k++) {
				const __int64 digit = hex_value (text[i + 2 + k]);
				const __int64 &r7x = digit;
				dynamic_assert (r7x != VAR_NONE);
				low = low * 16 + std::uint32_t (digit);
			}
			const std::uint32_t &r9x = low;
			dynamic_assert (r9x >= 0xDC00 && r9x < 0xE000);
			i += 6;
			code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
		} else {
			dynamic_assert (r6x < 0xDC00 || r6x >= 0xE000);
		}
		dynamic_assert (r6x != 0);
		n += put_utf8 (out + n, code);
		text.stop_at (VAR_NONE);
	}
	pos = end + 1;
	return n;
}

inline String<unsigned char> read_quoted (const DocumentText &text, __int64 &pos, const bool &unicode) {
	String<unsigned char> ret;
	decode_quoted (text, pos, unicode, [&] (const __int64 &n) {
		ret = String<unsigned char> (n);
		return &ret.get (0);
	});
	return ret;
}

// The number token at pos, by the token reader's grammar; pos moves past it
// and the token's first position is returned.
inline __int64 scan_number_token (const DocumentText &text, __int64 &pos) {
	const __int64 start = pos;
	__int64 i = pos;
	const auto fail = [&] () {
		text.fail_at (i, "", start, i - start + 2, [] (RegularReader &r) {
			r.read (ARGVAR<ARGVP<ARGC<2>>>);
		});
	};
	if (text[i] == '+' || text[i] == '-')
		i++;
	if (!(text[i] >= '0' && text[i] <= '9'))
		fail ();
	const unsigned char lead = text[i];
	i++;
	if (lead != '0')
		while (text[i] >= '0' && text[i] <= '9')
			i++;
	if (text[i] == '.') {
		i++;
		while (text[i] >= '0' && text[i] <= '9')
			i++;
	}
	if (text[i] == 'e' || text[i] == 'E') {
		i++;
		if (text[i] == '+' || text[i] == '-')
			i++;
		if (!(text[i] >= '0' && text[i] <= '9'))
			fail ();
		while (text[i] >= '0' && text[i] <= '9')
			i++;
	}
	pos = i;
	return start;
}

// The literal at pos, character by character; a mismatch is the token
// reader's literal failure.
inline void read_literal (const DocumentText &text, __int64 &pos, const Plain<unsigned char> &data) {
	for (__int64 i = 0; i < data.size (); i++) {
		if (text[pos + i] != data[i]) {
			text.fail_at (pos + i, "", pos, data.size (), [&] (RegularReader &r) {
				r.read (data);
			});
		}
	}
	pos += data.size ();
}

inline void skip_document_space (const DocumentText &text, __int64 &pos) noexcept {
	while (pos < text.mSize && document_space (text.mText[pos]))
		pos++;
}

// A large store filled at once is asked for in large pages: far fewer
// page faults, and memory is still committed only where it is written.
inline void prefer_large_pages (void *block, const std::size_t &bytes) noexcept {
	constexpr std::uintptr_t PAGE = std::uintptr_t (1) << 21;
	if (block == nullptr || bytes < 4 * PAGE)
		return;
	const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t> (block) + PAGE - 1) & ~(PAGE - 1);
	const std::uintptr_t end = (reinterpret_cast<std::uintptr_t> (block) + bytes) & ~(PAGE - 1);
	if (end > begin)
		(void) ::madvise (reinterpret_cast<void *> (begin), std::size_t (end - begin), MADV_HUGEPAGE);
}

// Nodes in creation order over a buffer that doubles; taken at the end
// into a buffer of exactly the node count.
template <class NODE>
class NodeList {
public:
	__int64 length () const noexcept {
		return mLength;
	}

	__int64 capacity () const noexcept {
		return mList.size ();
	}

	NODE &operator[] (const __int64 &index) {
		return mList.get (index);
	}

	__int64 add () {
		if (mLength == mList.size ())
			grow (mList.size () < 16 ? 16 : mList.size () * 2);
		mLength++;
		return mLength - 1;
	}

	// Room for len nodes in all, so that no add moves the nodes.
	void reserve (const __int64 &len) {
		if (len > mList.size ())
			grow (len);
	}

	// The nodes with the room behind them, without a move.
	Buffer<NODE, ARGC<-1>> take_whole () {
		mLength = 0;
		return std::move (mList);
	}

	// Moves the last node out.
	NODE pop () {
		dynamic_assert (mLength > 0);
		mLength--;
		return std::move (mList.get (mLength));
	}

	void clear () {
		mList = Buffer<NODE, ARGC<-1>> ();
		mLength = 0;
	}

	// The nodes in a buffer of exactly their count: the list's own when it
	// is full.
	Buffer<NODE, ARGC<-1>> take () {
		if (mLength == mList.size ()) {
			mLength = 0;
			return std::move (mList);
		}
		Buffer<NODE, ARGC<-1>> ret (mLength);
		for (__int64 i = 0; i < mLength; i++)
			ret.get (i) = std::move (mList.get (i));
		mList = Buffer<NODE, ARGC<-1>> ();
		mLength = 0;
		return ret;
	}

private:
	// Plain nodes move by one copy into a block that is not cleared first:
	// every slot is written when it is added.
	void grow (const __int64 &len) {
		if constexpr (std::is_trivially_copyable_v<NODE> && std::is_trivially_default_constructible_v<NODE> && std::is_trivially_destructible_v<NODE>) {
			Buffer<NODE, ARGC<-1>> grown (len, UNWRITTEN ());
			prefer_large_pages (grown.self (), std::size_t (len) * sizeof (NODE));
			if (mLength > 0)
				BasicProc::mem_copy (grown.self (), mList.self (), mLength);
			mList = std::move (grown);
		} else {
			Buffer<NODE, ARGC<-1>> grown (len);
			for (__int64 i = 0; i < mLength; i++)
				grown.get (i) = std::move (mList.get (i));
			mList = std::move (grown);
		}
	}

	Buffer<NODE, ARGC<-1>> mList;
	__int64 mLength = 0;
};

// Nodes in creation order, each built when it is added, in a block that
// doubles: memory in proportion to the nodes built. Taken at the end into a
// buffer of exactly their count.
template <class NODE>
class BuiltNodeList {
	static_assert (std::is_nothrow_move_constructible_v<NODE>, "nodes move into a grown block");

public:
	BuiltNodeList () noexcept = default;
	BuiltNodeList (const BuiltNodeList &) = delete;
	BuiltNodeList &operator= (const BuiltNodeList &) = delete;

	~BuiltNodeList () noexcept {
		destroy ();
	}

	__int64 length () const noexcept {
		return mLength;
	}

	NODE &operator[] (const __int64 &index) {
		dynamic_assert (index >= 0 && index < mLength);
		return *mList.self ()[index].self ();
	}

	// A default node at the end.
	__int64 add () {
		if (mLength == mList.size ())
			grow (mList.size () < 16 ? 16 : mList.size () * 2);
		::new (static_cast<void *> (mList.self ()[mLength].mStorage)) NODE ();
		mLength++;
		return mLength - 1;
	}

	Buffer<NODE, ARGC<-1>> take () {
		Buffer<NODE, ARGC<-1>> ret (mLength);
		for (__int64 i = 0; i < mLength; i++)
			ret.get (i) = std::move (*mList.self ()[i].self ());
		destroy ();
		return ret;
	}

private:
	void grow (const __int64 &len) {
		Buffer<TEMP<NODE>, ARGC<-1>> grown (len, UNWRITTEN ());
		for (__int64 i = 0; i < mLength; i++) {
			NODE *const node = mList.self ()[i].self ();
			::new (static_cast<void *> (grown.self ()[i].mStorage)) NODE (std::move (*node));
			std::destroy_at (node);
		}
		mList = std::move (grown);
	}

	void destroy () noexcept {
		for (__int64 i = mLength - 1; i >= 0; i--)
			std::destroy_at (mList.self ()[i].self ());
		mLength = 0;
		mList = Buffer<TEMP<NODE>, ARGC<-1>> ();
	}

	Buffer<TEMP<NODE>, ARGC<-1>> mList;
	__int64 mLength = 0;
};

// Nesting levels of a parse: one more level fails past the limit.
struct RecursiveCounter {
	__int64 mSelf = 0;

	void lock () {
		dynamic_assert (mSelf <= DEFAULT_RECURSIVE_SIZE::compile ());
		mSelf++;
	}

	void unlock () noexcept {
		mSelf--;
	}
};

} // namespace Private

// A handle into a parsed JSON document: {shared document, node index}.
// Parsing is strict and stops at the first error; reads with a default are
// forgiving.
class JsonParser {
public:
	using TEXT = String<unsigned char, ARGC<-2>>;
	using OBJECT_SET = SoftSet<TEXT, ARGC<-2>>;

	enum : __int64 {
		NODE_NULL = 1,
		NODE_VALUE = 2,
		NODE_ARRAY = 3,
		NODE_OBJECT = 4
	};

	// Positions in 32 bits: a document is shorter than 2 GB, and small
	// nodes keep a large document's store small.
	struct NODE_PACK {
		std::int32_t mType;
		std::int32_t mParent;
		std::int32_t mNextSibling;
		std::int32_t mFirstChild;
		// elements or members; the length of a value's text
		std::int32_t mLength;
		// a value's text in the document's text store; an object's member set
		// in the document's object store
		std::int32_t mData;
	};

	// One document: the nodes in document order, every token text (decoded)
	// in one store, and the member sets of the objects, which map a name to
	// the first member of that name.
	struct HEAP_PACK {
		Buffer<NODE_PACK, ARGC<-1>> mNodeSet;
		__int64 mNodeLength = 0;
		Buffer<unsigned char, ARGC<-1>> mTextSet;
		Buffer<OBJECT_SET, ARGC<-1>> mObjectSet;
	};

	JsonParser () noexcept = default;

	JsonParser (const SharedRef<HEAP_PACK> &heap, const __int64 &index)
		: mHeap (heap), mDocument (heap.exist () ? &heap.to () : nullptr), mIndex (index) {
		if (mIndex != VAR_NONE) {
			dynamic_assert (mHeap.exist ());
			dynamic_assert (index >= 0 && index < document ().mNodeLength);
		}
	}

	explicit JsonParser (const Buffer<unsigned char, ARGC<-2>> &data)
		: JsonParser (data.self (), data.size ()) {}

	explicit JsonParser (const Buffer<unsigned char, ARGC<-4>> &data)
		: JsonParser (data.self (), data.size ()) {}

	explicit JsonParser (const SharedRef<Buffer<unsigned char, ARGC<-1>>> &data)
		: JsonParser (data.to ().self (), data.to ().size ()) {}

	// The bytes of one document; a negative size fails, and so does one of
	// 2 GB or more.
	JsonParser (const unsigned char *data, const __int64 &size_) {
		dynamic_assert (size_ >= 0 && size_ < VAR32_MAX);
		Private::DocumentText text {size_ > 0 ? data : nullptr, size_};
		Generator generator (text);
		try {
			generator.generate ();
		} catch (Exception &e) {
			about_text_position (e, data, size_, generator.stop ());
			throw;
		}
		auto store = SharedRef<HEAP_PACK>::make ();
		store.to ().mNodeLength = generator.mNodeTree.length ();
		store.to ().mNodeSet = generator.mNodeTree.take_whole ();
		store.to ().mObjectSet = generator.mObjectTree.take ();
		store.to ().mTextSet = std::move (generator.mTextSet);
		mDocument = &store.to ();
		mHeap = std::move (store);
		mIndex = 0;
	}

	JsonParser (const JsonParser &) = default;
	JsonParser (JsonParser &&that) noexcept
		: mHeap (std::move (that.mHeap)), mDocument (std::exchange (that.mDocument, nullptr)), mIndex (std::exchange (that.mIndex, VAR_NONE)) {}

	JsonParser &operator= (const JsonParser &that) {
		if (this == &that)
			return *this;
		JsonParser copy (that);
		return *this = std::move (copy);
	}

	JsonParser &operator= (JsonParser &&that) noexcept {
		if (this == &that)
			return *this;
		mHeap = std::move (that.mHeap);
		mDocument = std::exchange (that.mDocument, nullptr);
		mIndex = std::exchange (that.mIndex, VAR_NONE);
		return *this;
	}

	~JsonParser () noexcept = default;

	const SharedRef<HEAP_PACK> &heap () const noexcept {
		return mHeap;
	}

	__int64 index () const noexcept {
		return mIndex;
	}

	// A node that is not null.
	bool exist () const {
		if (!mHeap.exist () || mIndex == VAR_NONE)
			return false;
		return node ().mType != NODE_NULL;
	}

	// 0 for no node, else the node's type code.
	__int64 type () const {
		if (!mHeap.exist () || mIndex == VAR_NONE)
			return 0;
		return node ().mType;
	}

	bool string_type () const {
		return exist () && node ().mType == NODE_VALUE;
	}

	// The member of an object by name, the first of that name; never throws.
	JsonParser child (const TEXT &key) const {
		if (!exist () || node ().mType != NODE_OBJECT)
			return JsonParser (mHeap, VAR_NONE);
		return JsonParser (mHeap, object ().map (key));
	}

	JsonParser child (const Plain<unsigned char> &key) const {
		return child (TEXT (key));
	}

	// The array or object that holds this node; no node above the root.
	JsonParser parent () const {
		if (!mHeap.exist () || mIndex == VAR_NONE)
			return JsonParser (mHeap, VAR_NONE);
		return JsonParser (mHeap, node ().mParent);
	}

	// The elements of an array in document order; empty for anything else.
	Array<JsonParser, ARGC<-2>> child_array () const {
		if (!mHeap.exist () || mIndex == VAR_NONE || node ().mType != NODE_ARRAY)
			return Array<JsonParser, ARGC<-2>> ();
		return children (node ().mLength);
	}

	// Exactly len handles: the first elements of an array, then empty
	// handles; a missing or null node gives len empty handles, a value or an
	// object fails.
	Array<JsonParser, ARGC<-2>> child_array (const __int64 &len) const {
		dynamic_assert (len >= 0);
		if (!exist ())
			return Array<JsonParser, ARGC<-2>> (len);
		const bool r1x = node ().mType == NODE_ARRAY;
		dynamic_assert (r1x);
		return children (len);
	}

	// The members of an object in document order, repeated names included.
	Array<JsonParser, ARGC<-2>> child_member () const {
		if (!exist () || node ().mType != NODE_OBJECT)
			return Array<JsonParser, ARGC<-2>> ();
		return children (node ().mLength);
	}

	// The member names of an object in document order (first of each name).
	Array<TEXT, ARGC<-2>> member_names () const {
		if (!exist () || node ().mType != NODE_OBJECT)
			return Array<TEXT, ARGC<-2>> ();
		const OBJECT_SET &members = object ();
		Array<TEXT, ARGC<-2>> ret (members.length ());
		__int64 iw = 0;
		for (auto &&i : members)
			ret[iw++] = i.mItem;
		return ret;
	}

	// The token text of a value node.
	TEXT value () const {
		const auto view = value_view ();
		TEXT ret (view.size ());
		if (view.size () > 0)
			BasicProc::mem_copy (&ret.get (0), view.self (), view.size ());
		return ret;
	}

	// The token text in place, valid while a handle of the document lives.
	Buffer<unsigned char, ARGC<-4>> value_view () const {
		dynamic_assert (exist ());
		dynamic_assert (string_type ());
		const NODE_PACK &current = node ();
		return Buffer<unsigned char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, document ().mTextSet.self () + current.mData, current.mLength);
	}

	bool value (const bool &def) const {
		return read_value (def, [] (TextReader<unsigned char> &reader, bool &out) {
			reader.read (out);
		});
	}

	__int64 value (const __int64 &def) const {
		return read_value (def, [] (TextReader<unsigned char> &reader, __int64 &out) {
			reader.read (out);
		});
	}

	__int64 value (const int &def) const {
		return value (__int64 (def));
	}

	double value (const double &def) const {
		return read_value (def, [] (TextReader<unsigned char> &reader, double &out) {
			reader.read (out);
		});
	}

	TEXT value (const TEXT &def) const {
		TEXT ret = def;
		_CALL_TRY_ ([&] () {
			ret = value ();
		}, [&] () {
			ret = def;
		});
		return ret;
	}

	String<char> value (const String<char> &def) const {
		String<char> ret = def;
		_CALL_TRY_ ([&] () {
			ret = StringProc::cvt_u8s_as (value ());
		}, [&] () {
			ret = def;
		});
		return ret;
	}

private:
	HEAP_PACK &document () const {
		dynamic_assert (mDocument != nullptr);
		return *mDocument;
	}

	const NODE_PACK &node () const {
		return document ().mNodeSet.get (mIndex);
	}

	const OBJECT_SET &object () const {
		return document ().mObjectSet.get (node ().mData);
	}

	// The first len children (or fewer), then empty handles.
	Array<JsonParser, ARGC<-2>> children (const __int64 &len) const {
		Array<JsonParser, ARGC<-2>> ret (len);
		const Buffer<NODE_PACK, ARGC<-1>> &nodes = document ().mNodeSet;
		__int64 iw = 0;
		for (__int64 i = node ().mFirstChild; i != VAR_NONE && iw < len; i = nodes.get (i).mNextSibling)
			ret[iw++] = JsonParser (mHeap, i);
		return ret;
	}

	// The text, converted by a text reader, then the end of the text.
	template <class T, class F>
	T read_value (const T &def, F &&convert) const {
		T ret = def;
		_CALL_TRY_ ([&] () {
			TextReader<unsigned char> reader (value_view ());
			T parsed {};
			convert (reader, parsed);
			reader.read (ARGVAR<ARGVP<ARGC<4>>>);
			ret = parsed;
		}, [&] () {
			ret = def;
		});
		return ret;
	}

	// The parse state, alive only while a document is built.
	class Generator {
	public:
		explicit Generator (const Private::DocumentText &text)
			: mText (text), mObjectRoot (__int64 (0)) {
			mTextSet = Buffer<unsigned char, ARGC<-1>> (text.mSize + 1, UNWRITTEN ());
			Private::prefer_large_pages (mTextSet.self (), std::size_t (mTextSet.size ()));
			mNodeTree.reserve (std::min (text.mSize / 2, __int64 (4096)) + 16);
		}

		void generate () {
			if (mText[0] == 0xEF && mText[1] == 0xBB && mText[2] == 0xBF)
				mPos = 3;
			Private::skip_document_space (mText, mPos);
			mLatestIndex = VAR_NONE;
			if (mText[mPos] != 0)
				update_shift_e4 (VAR_NONE);
			update_shift_e12 ();
			dynamic_assert (mLatestIndex == 0);
			mObjectRoot.heap ().to ().mHeap.to ().clean ();
		}

		// Where reading stopped: the failing byte of a token, else the
		// reader's place.
		__int64 stop () const noexcept {
			return mText.mStop != VAR_NONE ? mText.mStop : mPos;
		}

		Private::NodeList<NODE_PACK> mNodeTree;
		Private::NodeList<OBJECT_SET> mObjectTree;
		Buffer<unsigned char, ARGC<-1>> mTextSet;

	private:
		void update_shift_e12 () {
			Private::skip_document_space (mText, mPos);
			const Private::DocumentCursor mRis {mText, mPos};
			dynamic_assert (mRis[0] == STRU8 ('\0'));
		}

		// Room for the nodes the rest of the text would hold at the density
		// read so far (never more than one a byte), and at least half again
		// as many as now: the store grows with what was read.
		void grow_nodes () {
			const __int64 nodes = mNodeTree.length ();
			const __int64 read = std::max (mPos, __int64 (1));
			const __int64 more = std::max (mText.mSize - mPos, __int64 (0)) * nodes / read;
			const __int64 projected = std::min (nodes + more + more / 8 + 256, nodes + mText.mSize + 16);
			mNodeTree.reserve (std::max (projected, nodes + nodes / 2 + 16));
		}

		__int64 append_node (const __int64 &parent, const __int64 &type) {
			if (mNodeTree.length () == mNodeTree.capacity ())
				grow_nodes ();
			const __int64 ret = mNodeTree.add ();
			mNodeTree[ret] = NODE_PACK {std::int32_t (type), std::int32_t (parent), -1, -1, 0, 0};
			return ret;
		}

		// A value node whose text is the len bytes at the end of the text store.
		void append_value (const __int64 &parent, const __int64 &len) {
			mLatestIndex = append_node (parent, NODE_VALUE);
			NODE_PACK &added = mNodeTree[mLatestIndex];
			added.mData = std::int32_t (mTextUsed);
			added.mLength = std::int32_t (len);
			mTextUsed += len;
		}

		// Decoded texts are never longer than their tokens: the store, as
		// long as the input, holds them all.
		unsigned char *text_room (const __int64 &len) {
			dynamic_assert (len >= 0 && mTextUsed + len <= mTextSet.size ());
			return mTextSet.self () + mTextUsed;
		}

		void update_shift_e4 (const __int64 &parent) {
			ScopedGuard<Private::RecursiveCounter> anonymous (mCounter);
			const unsigned char lead = mText[mPos];
			switch (lead) {
			case '[':
				update_shift_array (parent);
				return;
			case '{':
				update_shift_object (parent);
				return;
			case '\"': {
				const __int64 length = Private::decode_quoted (mText, mPos, true, [&] (const __int64 &n) {
					return text_room (n);
				});
				append_value (parent, length);
				return;
			}
			case 't':
			case 'T':
			case 'f':
			case 'F': {
				static constexpr Plain<unsigned char> kWord[4] = {"true"_u8, "TRUE"_u8, "false"_u8, "FALSE"_u8};
				const Plain<unsigned char> &word = kWord[lead == 't' ? 0 : (lead == 'T' ? 1 : (lead == 'f' ? 2 : 3))];
				Private::read_literal (mText, mPos, word);
				BasicProc::mem_copy (text_room (word.size ()), word.text (), word.size ());
				append_value (parent, word.size ());
				return;
			}
			case 'n':
				Private::read_literal (mText, mPos, "null"_u8);
				mLatestIndex = append_node (parent, NODE_NULL);
				return;
			default:
				break;
			}
			if (lead == '+' || lead == '-' || (lead >= '0' && lead <= '9')) {
				const __int64 start = Private::scan_number_token (mText, mPos);
				BasicProc::mem_copy (text_room (mPos - start), mText.mText + start, mPos - start);
				append_value (parent, mPos - start);
				return;
			}
			dynamic_assert (false);
		}

		void expect (const Plain<unsigned char> &data) {
			Private::read_literal (mText, mPos, data);
		}

		void update_shift_array (const __int64 &parent) {
			ScopedGuard<Private::RecursiveCounter> anonymous (mCounter);
			expect ("["_u8);
			const __int64 ix = append_node (parent, NODE_ARRAY);
			Private::skip_document_space (mText, mPos);
			if (mText[mPos] != ']') {
				__int64 first = VAR_NONE;
				__int64 last = VAR_NONE;
				__int64 count = 0;
				while (true) {
					update_shift_e4 (ix);
					link (first, last);
					count++;
					Private::skip_document_space (mText, mPos);
					if (mText[mPos] != ',')
						break;
					mPos++;
					Private::skip_document_space (mText, mPos);
				}
				mNodeTree[ix].mFirstChild = std::int32_t (first);
				mNodeTree[ix].mLength = std::int32_t (count);
				Private::skip_document_space (mText, mPos);
			}
			expect ("]"_u8);
			mLatestIndex = ix;
		}

		void update_shift_object (const __int64 &parent) {
			ScopedGuard<Private::RecursiveCounter> anonymous (mCounter);
			expect ("{"_u8);
			const __int64 ix = append_node (parent, NODE_OBJECT);
			const __int64 iy = mObjectTree.add ();
			mObjectTree[iy] = OBJECT_SET (mObjectRoot.heap ());
			mNodeTree[ix].mData = std::int32_t (iy);
			Private::skip_document_space (mText, mPos);
			if (mText[mPos] != '}') {
				__int64 first = VAR_NONE;
				__int64 last = VAR_NONE;
				__int64 count = 0;
				while (true) {
					TEXT key = Private::read_quoted (mText, mPos, true);
					Private::skip_document_space (mText, mPos);
					expect (":"_u8);
					Private::skip_document_space (mText, mPos);
					update_shift_e4 (ix);
					mObjectTree[iy].add (std::move (key), mLatestIndex);
					link (first, last);
					count++;
					Private::skip_document_space (mText, mPos);
					if (mText[mPos] != ',')
						break;
					mPos++;
					Private::skip_document_space (mText, mPos);
				}
				mNodeTree[ix].mFirstChild = std::int32_t (first);
				mNodeTree[ix].mLength = std::int32_t (count);
				Private::skip_document_space (mText, mPos);
			}
			expect ("}"_u8);
			mLatestIndex = ix;
		}

		void link (__int64 &first, __int64 &last) {
			if (first == VAR_NONE)
				first = mLatestIndex;
			else
				mNodeTree[last].mNextSibling = std::int32_t (mLatestIndex);
			last = mLatestIndex;
		}

		Private::DocumentText mText;
		__int64 mPos = 0;
		Private::RecursiveCounter mCounter;
		__int64 mLatestIndex = VAR_NONE;
		__int64 mTextUsed = 0;
		OBJECT_SET mObjectRoot;
	};

	SharedRef<HEAP_PACK> mHeap;
	// the document mHeap holds, reached without its type check
	HEAP_PACK *mDocument = nullptr;
	__int64 mIndex = VAR_NONE;
};

using EFLAG = __int64;

// A handle into a parsed (or merged) XML store: {shared node store, node
// position}. The text is a restricted XML: an optional declaration, elements
// with double-quoted attributes, comments; no text content.
class XmlParser {
public:
	using TEXT = String<unsigned char, ARGC<-2>>;
	using NAME_SET = SoftSet<TEXT, ARGC<-2>>;

	// Ordinal of a member to its position; size () is the member count.
	class MEMBER_SET : public SoftSet<__int64, ARGC<-2>> {
	public:
		using SoftSet<__int64, ARGC<-2>>::SoftSet;

		MEMBER_SET () noexcept = default;

		__int64 size () const noexcept {
			return length ();
		}
	};

	struct NODE_PACK {
		TEXT mName;
		Deque<TEXT, ARGC<-2>> mAttributeSet;
		NAME_SET mAttributeMappingSet;
		MEMBER_SET mMemberSet;
		NAME_SET mMemberMappingSet;
		__int64 mParent = VAR_NONE;
		__int64 mNextSibling = VAR_NONE;
		__int64 mFirstChild = VAR_NONE;
	};

	using HEAP = Buffer<NODE_PACK, ARGC<-1>>;

	static constexpr EFLAG NODE_CLAZZ_ARRAY = 3;
	static constexpr EFLAG NODE_CLAZZ_OBJECT = 4;
	static constexpr EFLAG NODE_CLAZZ_TABLE = 5;
	static constexpr EFLAG NODE_CLAZZ_FINAL = 6;

	XmlParser () noexcept = default;

	XmlParser (const SharedRef<HEAP> &heap, const __int64 &index)
		: mHeap (heap), mIndex (index) {}

	// The text of one document.
	XmlParser (const unsigned char *data, const __int64 &size_) {
		dynamic_assert (size_ >= 0);
		Private::DocumentText text {size_ > 0 ? data : nullptr, size_};
		TextGenerator generator (text);
		try {
			generator.generate ();
		} catch (Exception &e) {
			about_text_position (e, data, size_, generator.stop ());
			throw;
		}
		mHeap = SharedRef<HEAP>::make (generator.mNodeTree.take ());
		mIndex = 0;
	}

	explicit XmlParser (const Buffer<unsigned char, ARGC<-2>> &data)
		: XmlParser (data.self (), data.size ()) {}

	explicit XmlParser (const Buffer<unsigned char, ARGC<-4>> &data)
		: XmlParser (data.self (), data.size ()) {}

	// The merge of the sources, first = highest precedence.
	explicit XmlParser (const Array<XmlParser, ARGC<-2>> &sources)
		: XmlParser (sources.length () > 0 ? &sources[0] : nullptr, sources.length ()) {}

	XmlParser (const XmlParser *sources, const __int64 &count) {
		MergeGenerator generator (sources, count);
		generator.generate ();
		mHeap = SharedRef<HEAP>::make (generator.mNodeTree.take ());
		mIndex = 0;
	}

	XmlParser (const XmlParser &) = default;
	XmlParser (XmlParser &&that) noexcept
		: mHeap (std::move (that.mHeap)), mIndex (std::exchange (that.mIndex, VAR_NONE)) {}

	XmlParser &operator= (const XmlParser &that) {
		if (this == &that)
			return *this;
		XmlParser copy (that);
		return *this = std::move (copy);
	}

	XmlParser &operator= (XmlParser &&that) noexcept {
		if (this == &that)
			return *this;
		mHeap = std::move (that.mHeap);
		mIndex = std::exchange (that.mIndex, VAR_NONE);
		return *this;
	}

	~XmlParser () noexcept = default;

	const SharedRef<HEAP> &heap () const noexcept {
		return mHeap;
	}

	__int64 index () const noexcept {
		return mIndex;
	}

	bool exist () const noexcept {
		return mHeap.exist () && mIndex != VAR_NONE;
	}

	const TEXT &name () const {
		dynamic_assert (exist ());
		return node ().mName;
	}

	// The member of that name (the first); never throws.
	XmlParser child (const TEXT &key) const {
		if (!exist ())
			return XmlParser (mHeap, VAR_NONE);
		return XmlParser (mHeap, node ().mMemberMappingSet.map (key));
	}

	XmlParser child (const Plain<unsigned char> &key) const {
		return child (TEXT (key));
	}

	// The members in document order, repeated names included.
	Array<XmlParser, ARGC<-2>> child_member () const {
		if (!exist ())
			return Array<XmlParser, ARGC<-2>> ();
		Array<XmlParser, ARGC<-2>> ret (node ().mMemberSet.length ());
		__int64 iw = 0;
		for (__int64 i = node ().mFirstChild; i != VAR_NONE; i = mHeap.to ().get (i).mNextSibling)
			ret[iw++] = XmlParser (mHeap, i);
		return ret;
	}

	// The named attribute, or one empty text shared by the process.
	const TEXT &attribute (const TEXT &key) const {
		if (exist ()) {
			const NODE_PACK &current = node ();
			const __int64 ix = current.mAttributeMappingSet.map (key);
			if (ix != VAR_NONE)
				return current.mAttributeSet[ix];
		}
		static const TEXT kEmpty;
		return kEmpty;
	}

	const TEXT &attribute (const Plain<unsigned char> &key) const {
		return attribute (TEXT (key));
	}

	// The text of the node's only attribute, whatever its name.
	const TEXT &value () const {
		dynamic_assert (exist ());
		dynamic_assert (mHeap.to ()[mIndex].mMemberSet.size () == 0);
		dynamic_assert (mHeap.to ()[mIndex].mAttributeMappingSet.length () == 1);
		const NODE_PACK &current = node ();
		return current.mAttributeSet[current.mAttributeSet.head ()];
	}

	double value (const double &def) const {
		double ret = def;
		_CALL_TRY_ ([&] () {
			TextReader<unsigned char> reader (text_view (value ()));
			double parsed = 0;
			reader.read (parsed);
			reader.read (ARGVAR<ARGVP<ARGC<4>>>);
			ret = parsed;
		}, [&] () {
			ret = def;
		});
		return ret;
	}

	__int64 value (const __int64 &def) const {
		__int64 ret = def;
		_CALL_TRY_ ([&] () {
			TextReader<unsigned char> reader (text_view (value ()));
			__int64 parsed = 0;
			reader.read (parsed);
			reader.read (ARGVAR<ARGVP<ARGC<4>>>);
			ret = parsed;
		}, [&] () {
			ret = def;
		});
		return ret;
	}

	__int64 value (const int &def) const {
		return value (__int64 (def));
	}

	// The class of a node by its attribute "type".
	EFLAG node_type () const {
		const TEXT &r1x = attribute ("type"_u8);
		if (r1x == "table"_u8)
			return NODE_CLAZZ_TABLE;
		if (r1x == "object"_u8)
			return NODE_CLAZZ_OBJECT;
		if (r1x == "array"_u8)
			return NODE_CLAZZ_ARRAY;
		if (r1x == "final"_u8)
			return NODE_CLAZZ_FINAL;
		dynamic_assert (r1x.empty ());
		return NODE_CLAZZ_TABLE;
	}

private:
	const NODE_PACK &node () const {
		return mHeap.to ().get (mIndex);
	}

	static Buffer<unsigned char, ARGC<-4>> text_view (const TEXT &text) {
		const __int64 len = text.length ();
		return Buffer<unsigned char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, len > 0 ? &text.get (0) : nullptr, len);
	}

	// The three pools every set of a store draws from.
	struct POOLS {
		NAME_SET mAttribute {__int64 (0)};
		MEMBER_SET mMember {__int64 (0)};
		NAME_SET mMemberName {__int64 (0)};

		void attach_members (NODE_PACK &node) const {
			if (node.mMemberSet.heap ().exist ())
				return;
			node.mMemberSet = MEMBER_SET (mMember.heap ());
			node.mMemberMappingSet = NAME_SET (mMemberName.heap ());
		}

		void compact () const {
			mAttribute.heap ().to ().mHeap.to ().clean ();
			mMemberName.heap ().to ().mHeap.to ().clean ();
		}
	};

	// Appends to a node's attribute values. Most elements carry one: the list
	// starts with room for one and doubles, where a first add would take
	// room for hundreds.
	static void add_attribute (Deque<TEXT, ARGC<-2>> &values, const TEXT &value) {
		if (values.size () == 0)
			values = Deque<TEXT, ARGC<-2>> (1);
		else if (values.length () + 1 == values.size ())
			values.reserve (values.length ());
		values.add (value);
	}

	// Registers member e of node p after the member last.
	template <class LIST>
	static void register_member (LIST &tree, const __int64 &p, const __int64 &e, __int64 &last) {
		NODE_PACK &owner = tree[p];
		owner.mMemberSet.add (owner.mMemberSet.length (), e);
		owner.mMemberMappingSet.add (tree[e].mName, e);
		if (owner.mFirstChild == VAR_NONE)
			owner.mFirstChild = e;
		if (last != VAR_NONE)
			tree[last].mNextSibling = e;
		last = e;
	}

	// The text stage: one document into a store. The node list and the
	// pools grow with the nodes read, so that a text that fails early, or
	// holds few elements, takes little.
	class TextGenerator {
	public:
		explicit TextGenerator (const Private::DocumentText &text)
			: mText (text) {}

		void generate () {
			if (mText[0] == 0xEF && mText[1] == 0xBB && mText[2] == 0xBF)
				mPos = 3;
			update_shift_e9 ();
			dynamic_assert (mLatestIndex == 0);
			mPools.compact ();
		}

		// Where reading stopped: the failing byte of a token, else the
		// reader's place.
		__int64 stop () const noexcept {
			return mText.mStop != VAR_NONE ? mText.mStop : mPos;
		}

		Private::BuiltNodeList<NODE_PACK> mNodeTree;

	private:
		unsigned char at (const __int64 &offset) const noexcept {
			return mText[mPos + offset];
		}

		void skip () noexcept {
			Private::skip_document_space (mText, mPos);
		}

		void expect (const Plain<unsigned char> &data) {
			Private::read_literal (mText, mPos, data);
		}

		static bool name_start (const unsigned char &item) noexcept {
			return (item >= 'A' && item <= 'Z') || (item >= 'a' && item <= 'z') || item == '_';
		}

		TEXT read_name () {
			if (!name_start (at (0))) {
				mText.fail_at (mPos, "", mPos, 2, [] (RegularReader &r) {
					r.read (ARGVAR<ARGVP<ARGC<1>>>);
				});
			}
			const __int64 start = mPos;
			while (true) {
				const unsigned char item = at (0);
				if (!name_start (item) && !(item >= '0' && item <= '9') && item != '-' && item != '.' && item != ':')
					break;
				mPos++;
			}
			TEXT ret (mPos - start);
			BasicProc::mem_copy (&ret.get (0), mText.mText + start, mPos - start);
			return ret;
		}

		// A value in double quotes, or (declaration only) in single quotes.
		TEXT read_declaration_value () {
			if (at (0) != '\'')
				return Private::read_quoted (mText, mPos, false);
			const __int64 start = ++mPos;
			while (at (0) != 0 && at (0) != '\'')
				mPos++;
			const unsigned char r2x = at (0);
			dynamic_assert (r2x == STRU8 ('\''));
			TEXT ret (mPos - start);
			if (mPos > start)
				BasicProc::mem_copy (&ret.get (0), mText.mText + start, mPos - start);
			mPos++;
			return ret;
		}

		static bool same_word_nocase (const TEXT &text, const Plain<unsigned char> &word) {
			if (text.length () != word.size ())
				return false;
			for (__int64 i = 0; i < word.size (); i++) {
				unsigned char item = text.get (i);
				if (item >= 'A' && item <= 'Z')
					item = static_cast<unsigned char> (item - 'A' + 'a');
				if (item != word[i])
					return false;
			}
			return true;
		}

		// <?xml version="1.0" [encoding="utf-8"] [standalone="yes|no"] ?>
		void update_shift_declaration () {
			expect ("<?xml"_u8);
			skip ();
			expect ("version"_u8);
			skip ();
			expect ("="_u8);
			skip ();
			const TEXT r2x = read_declaration_value ();
			dynamic_assert (r2x == "1.0"_u8);
			skip ();
			if (at (0) == 'e') {
				expect ("encoding"_u8);
				skip ();
				expect ("="_u8);
				skip ();
				const TEXT encoding = read_declaration_value ();
				const bool r4x = same_word_nocase (encoding, "utf-8"_u8) || same_word_nocase (encoding, "utf8"_u8);
				dynamic_assert (r4x);
				skip ();
			}
			if (at (0) == 's') {
				expect ("standalone"_u8);
				skip ();
				expect ("="_u8);
				skip ();
				const TEXT standalone = read_declaration_value ();
				const bool r6x = standalone == "yes"_u8 || standalone == "no"_u8;
				dynamic_assert (r6x);
				skip ();
			}
			expect ("?>"_u8);
		}

		void update_shift_e9 () {
			if (at (0) == '<' && at (1) == '?')
				update_shift_declaration ();
			skip ();
			const __int64 ix = mNodeTree.add ();
			mPools.attach_members (mNodeTree[ix]);
			update_shift_members (ix);
			mNodeTree[ix].mFirstChild = mLatestIndex;
			skip ();
			const Private::DocumentCursor mRis {mText, mPos};
			dynamic_assert (mRis[0] == STRU8 ('\0'));
			mLatestIndex = ix;
		}

		void update_shift_members (const __int64 &p) {
			ScopedGuard<Private::RecursiveCounter> anonymous (mCounter);
			__int64 last = VAR_NONE;
			while (true) {
				if (at (0) == '<' && at (1) == '!') {
					expect ("<!--"_u8);
					while (at (0) != 0 && !(at (0) == '-' && at (1) == '-'))
						mPos++;
					expect ("-->"_u8);
				} else if (at (0) == '<' && at (1) != '/') {
					update_shift_e5 (p);
					register_member (mNodeTree, p, mLatestIndex, last);
				} else {
					break;
				}
				skip ();
			}
			mLatestIndex = mNodeTree[p].mFirstChild;
		}

		void update_shift_e5 (const __int64 &p) {
			ScopedGuard<Private::RecursiveCounter> anonymous (mCounter);
			expect ("<"_u8);
			const __int64 ix = mNodeTree.add ();
			{
				TEXT name = read_name ();
				NODE_PACK &added = mNodeTree[ix];
				added.mName = std::move (name);
				added.mAttributeMappingSet = NAME_SET (mPools.mAttribute.heap ());
				added.mParent = p;
			}
			skip ();
			while (name_start (at (0))) {
				update_shift_e3 (ix);
				skip ();
			}
			skip ();
			if (at (0) == '>') {
				mPos++;
				skip ();
				mPools.attach_members (mNodeTree[ix]);
				update_shift_members (ix);
				mNodeTree[ix].mFirstChild = mLatestIndex;
				skip ();
				expect ("</"_u8);
				const __int64 end_name = mPos;
				mLatestString = read_name ();
				if (!(mNodeTree[ix].mName == mLatestString))
					mText.stop_at (end_name);
				dynamic_assert (mNodeTree[ix].mName == mLatestString);
				skip ();
				expect (">"_u8);
			} else {
				expect ("/>"_u8);
			}
			mLatestIndex = ix;
		}

		void update_shift_e3 (const __int64 &e) {
			const __int64 name_at = mPos;
			TEXT name = read_name ();
			{
				NODE_PACK &target = mNodeTree[e];
				const __int64 ix = target.mAttributeMappingSet.find (name);
				if (ix != VAR_NONE)
					mText.stop_at (name_at);
				dynamic_assert (ix == VAR_NONE);
				add_attribute (target.mAttributeSet, TEXT ());
				target.mAttributeMappingSet.add (std::move (name), target.mAttributeSet.tail ());
			}
			skip ();
			expect ("="_u8);
			skip ();
			TEXT value = Private::read_quoted (mText, mPos, false);
			NODE_PACK &target = mNodeTree[e];
			target.mAttributeSet[target.mAttributeSet.tail ()] = std::move (value);
		}

		Private::DocumentText mText;
		__int64 mPos = 0;
		Private::RecursiveCounter mCounter;
		__int64 mLatestIndex = VAR_NONE;
		TEXT mLatestString;
		POOLS mPools;
	};

	// The merge stage: several stores into one, by the "type" rules.
	class MergeGenerator {
	public:
		// The merged store holds its root and at most the nodes a source
		// reaches (its own, its members and its later siblings, all behind it
		// in its store), as many for one document: it is sized once for them.
		explicit MergeGenerator (const XmlParser *sources, const __int64 &count)
			: mSources (sources), mCount (count) {
			__int64 nodes = 1;
			for (__int64 i = 0; i < count; i++)
				if (sources[i].exist ())
					nodes += sources[i].mHeap.to ().size () - sources[i].mIndex;
			mNodeTree.reserve (nodes);
			// slots not yet written are not touched
			mPools.mAttribute = NAME_SET (nodes);
			mPools.mMember = MEMBER_SET (nodes);
			mPools.mMemberName = NAME_SET (nodes);
		}

		void generate () {
			const __int64 ix = mNodeTree.add ();
			mPools.attach_members (mNodeTree[ix]);
			update_root_node ();
			while (mStackNode.length () > 0) {
				STACK_NODE pending = mStackNode.pop ();
				// one found node at most per member of the sources
				__int64 members = 0;
				for (__int64 i = 0; i < pending.mSourceQueue.length (); i++)
					for (XmlParser m = pending.mSourceQueue[i]; m.exist (); m = next_member (m))
						members++;
				mFoundNode.reserve (members);
				for (__int64 i = 0; i < pending.mSourceQueue.length (); i++) {
					const XmlParser &source = pending.mSourceQueue[i];
					if (pending.mClazz == NODE_CLAZZ_OBJECT)
						update_found_object_node (source);
					else if (pending.mClazz == NODE_CLAZZ_ARRAY)
						update_found_array_node (source);
					else
						update_found_table_node (source);
				}
				update_merged_node (pending.mTarget);
			}
			mPools.compact ();
		}

		Private::NodeList<NODE_PACK> mNodeTree;

	private:
		struct FOUND_NODE {
			TEXT mName;
			Deque<TEXT, ARGC<-2>> mAttributeSet;
			NAME_SET mAttributeMappingSet;
			EFLAG mClazz = NODE_CLAZZ_TABLE;
			Private::NodeList<XmlParser> mSourceQueue;
		};

		struct STACK_NODE {
			__int64 mTarget = VAR_NONE;
			EFLAG mClazz = NODE_CLAZZ_TABLE;
			Private::NodeList<XmlParser> mSourceQueue;
		};

		static XmlParser first_member (const XmlParser &m) {
			return XmlParser (m.mHeap, m.node ().mFirstChild);
		}

		static XmlParser next_member (const XmlParser &m) {
			return XmlParser (m.mHeap, m.node ().mNextSibling);
		}

		void update_root_node () {
			STACK_NODE root;
			root.mTarget = 0;
			root.mClazz = NODE_CLAZZ_OBJECT;
			for (__int64 i = 0; i < mCount; i++) {
				if (!mSources[i].exist ())
					continue;
				root.mSourceQueue[root.mSourceQueue.add ()] = mSources[i];
			}
			if (root.mSourceQueue.length () == 0)
				return;
			mStackNode[mStackNode.add ()] = std::move (root);
		}

		FOUND_NODE &append_found (const XmlParser &m, const EFLAG &clazz) {
			const __int64 ix = mFoundNode.add ();
			FOUND_NODE &ret = mFoundNode[ix];
			ret.mName = m.node ().mName;
			ret.mClazz = clazz;
			ret.mAttributeSet = Deque<TEXT, ARGC<-2>> ();
			ret.mAttributeMappingSet = NAME_SET (mPools.mAttribute.heap ());
			ret.mSourceQueue.clear ();
			// mostly the one source of a single file
			ret.mSourceQueue.reserve (1);
			return ret;
		}

		// Adds the attributes of m that f lacks, in their order.
		static void merge_attributes (FOUND_NODE &f, const XmlParser &m) {
			const NODE_PACK &source = m.node ();
			for (auto &&i : source.mAttributeMappingSet) {
				if (f.mAttributeMappingSet.find (i.mItem) != VAR_NONE)
					continue;
				add_attribute (f.mAttributeSet, source.mAttributeSet[i.mMap]);
				f.mAttributeMappingSet.add (i.mItem, f.mAttributeSet.tail ());
			}
		}

		void update_found_object_node (const XmlParser &h) {
			for (XmlParser m = h; m.exist (); m = next_member (m)) {
				const TEXT &name = m.node ().mName;
				const EFLAG clazz = m.node_type ();
				const __int64 ix = mFoundMappingSet.map (name);
				FOUND_NODE *f = nullptr;
				if (ix != VAR_NONE) {
					const EFLAG &r2x = clazz;
					dynamic_assert (mFoundNode[ix].mClazz == r2x);
					dynamic_assert (r2x != NODE_CLAZZ_FINAL);
					f = &mFoundNode[ix];
				} else {
					f = &append_found (m, clazz);
					mFoundMappingSet.add (name, mFoundNode.length () - 1);
				}
				merge_attributes (*f, m);
				f->mSourceQueue[f->mSourceQueue.add ()] = first_member (m);
			}
		}

		void update_found_table_node (const XmlParser &h) {
			for (XmlParser m = h; m.exist (); m = next_member (m)) {
				FOUND_NODE &f = append_found (m, m.node_type ());
				merge_attributes (f, m);
				f.mSourceQueue[f.mSourceQueue.add ()] = first_member (m);
			}
		}

		void update_found_array_node (const XmlParser &h) {
			for (XmlParser m = h; m.exist (); m = next_member (m)) {
				const TEXT &r1x = m.node ().mName;
				const EFLAG clazz = m.node_type ();
				if (mFoundNode.length () > 0) {
					const __int64 ix = 0;
					const EFLAG &r2x = clazz;
					dynamic_assert (mFoundNode[ix].mName == r1x);
					dynamic_assert (r2x != NODE_CLAZZ_FINAL);
				}
				FOUND_NODE &f = append_found (m, clazz);
				merge_attributes (f, m);
				f.mSourceQueue[f.mSourceQueue.add ()] = first_member (m);
			}
		}

		void update_merged_node (const __int64 &t) {
			__int64 last = VAR_NONE;
			for (__int64 i = 0; i < mFoundNode.length (); i++) {
				FOUND_NODE &f = mFoundNode[i];
				const __int64 e = mNodeTree.add ();
				{
					NODE_PACK &merged = mNodeTree[e];
					merged.mName = std::move (f.mName);
					merged.mAttributeSet = std::move (f.mAttributeSet);
					merged.mAttributeMappingSet = std::move (f.mAttributeMappingSet);
					merged.mParent = t;
				}
				mPools.attach_members (mNodeTree[t]);
				register_member (mNodeTree, t, e, last);
				STACK_NODE pending;
				pending.mTarget = e;
				pending.mClazz = f.mClazz;
				pending.mSourceQueue = std::move (f.mSourceQueue);
				mStackNode[mStackNode.add ()] = std::move (pending);
			}
			mFoundMappingSet = NAME_SET (__int64 (0));
			mFoundNode.clear ();
		}

		const XmlParser *mSources;
		__int64 mCount;
		POOLS mPools;
		Private::NodeList<STACK_NODE> mStackNode;
		Private::NodeList<FOUND_NODE> mFoundNode;
		NAME_SET mFoundMappingSet {__int64 (0)};
	};

	SharedRef<HEAP> mHeap;
	__int64 mIndex = VAR_NONE;
};

} // namespace Kelo
