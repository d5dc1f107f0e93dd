#include "PlyReader.hpp"

#include "kelo_filesystem.hpp"
#include "kelo_stream.hpp"

#include <bit>
#include <utility>

namespace Ardan {

using Kelo::ARGC;
using Kelo::ARGVAR;
using Kelo::ARGVP;
using Kelo::Array;
using Kelo::ArrayList;
using Kelo::Buffer;
using Kelo::Set;
using Kelo::STRU8;
using Kelo::String;
using Kelo::VAL32_MAX;
using Kelo::VAL32_MIN;
using Kelo::VAR32_MAX;
using Kelo::VAR32_MIN;
using Kelo::VAR_NONE;
using Kelo::operator""_u8;

namespace {

// The header's token reader, its look-ahead indexed from the next character.
class TempRis {
public:
	explicit TempRis (Kelo::TextReader<unsigned char> &reader)
		: mReader (Kelo::PhanRef<Kelo::TextReader<unsigned char>> (reader), 2) {}

	unsigned char operator[] (const __int64 &index) const {
		return mReader.get (index);
	}

	Kelo::RegularReader mReader;
};

// A position range whose check reads like a container's.
class IndexRange {
public:
	explicit IndexRange (const __int64 &size_) noexcept
		: mSize (size_) {}

	__int64 size () const noexcept {
		return mSize;
	}

	void check (const __int64 &index) const {
		dynamic_assert (index >= 0 && index < size ());
	}

private:
	__int64 mSize;
};

String<unsigned char> read_word (Kelo::RegularReader &reader) {
	String<unsigned char> ret;
	reader.read (ARGVAR<ARGVP<ARGC<1>>>);
	reader.read (ret);
	return ret;
}

void end_line (Kelo::RegularReader &reader) {
	reader.skip_blank ();
	reader.skip_line_end ();
}

__int64 storage_kind (const __int64 &type) noexcept {
	return 15 + (type >> 4);
}

// The fewest bytes a value of the type takes in a binary body.
__int64 binary_size (const __int64 &type) noexcept {
	switch (type) {
	case PLYREADER_TYPE_DOUBLE:
	case PLYREADER_TYPE_INT64:
	case PLYREADER_TYPE_UINT64:
		return 8;
	case PLYREADER_TYPE_FLOAT:
	case PLYREADER_TYPE_INT:
	case PLYREADER_TYPE_UINT32:
		return 4;
	case PLYREADER_TYPE_UINT16:
		return 2;
	default:
		return 1;
	}
}

} // namespace

class PlyReader::Implement final : public PlyReader::Abstract {
public:
	struct PROPERTY {
		String<unsigned char> mName;
		__int64 mType;
		__int64 mListType;
	};

	struct ELEMENT {
		String<unsigned char> mName;
		__int64 mRowCount;
		ArrayList<PROPERTY, ARGC<-2>> mProperty;
		Set<String<unsigned char>, ARGC<-2>> mPropertyIndex;
	};

	struct HEADER {
		String<unsigned char> mFormat;
		ArrayList<ELEMENT, ARGC<-2>> mElement;
		Set<String<unsigned char>, ARGC<-2>> mElementIndex;
	};

	// Values appended in reading order: a value's position is the number of
	// values appended before it. Room is made per element, before its rows.
	template <class T>
	class Table {
	public:
		__int64 length () const noexcept {
			return mLength;
		}

		void reserve (const __int64 &more) {
			if (mItem.size () - mLength >= more)
				return;
			const __int64 r1x = mLength + more;
			Array<T, ARGC<-2>> rax (r1x > mItem.size () * 2 ? r1x : mItem.size () * 2);
			for (__int64 i = 0; i < mLength; i++)
				rax[i] = std::move (mItem[i]);
			mItem = std::move (rax);
		}

		__int64 add (T &&item) {
			mItem[mLength] = std::move (item);
			return mLength++;
		}

		const T &get (const __int64 &index) const {
			IndexRange (mLength).check (index);
			return mItem[index];
		}

	private:
		Array<T, ARGC<-2>> mItem;
		__int64 mLength = 0;
	};

	explicit Implement (Buffer<unsigned char, ARGC<-2>> &&file)
		: mFile (std::move (file)) {
		read_header ();
		if (mHeader.mFormat == "ascii"_u8) {
			read_body_text ();
		} else if (mHeader.mFormat == "binary_big_endian"_u8) {
			mLittleEndian = false;
			read_body_binary ();
		} else if (mHeader.mFormat == "binary_little_endian"_u8) {
			mLittleEndian = true;
			read_body_binary ();
		} else {
			dynamic_assert (false);
		}
	}

	__int64 find_element (const String<char> &name) const override {
		const auto r1x = Kelo::StringProc::cvt_u16s_u8s (Kelo::StringProc::cvt_as_ws (name));
		return mHeader.mElementIndex.map (r1x);
	}

	__int64 get_element_size (const __int64 &element_index) const override {
		return mHeader.mElement[element_index].mRowCount;
	}

	__int64 find_property (const __int64 &element_index, const String<char> &name) const override {
		const ELEMENT &r1x = mHeader.mElement[element_index];
		const auto r2x = Kelo::StringProc::cvt_u16s_u8s (Kelo::StringProc::cvt_as_ws (name));
		return r1x.mPropertyIndex.map (r2x);
	}

	// clang-format off
	const double &get_value (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const override {
		dynamic_assert (mBodyType[element_index][property_index] == PLYREADER_BODY_TYPE_VALUE);
		return mValueTable.get (body_position (element_index, row, property_index));
	}

	const Array<double, ARGC<-2>> &get_value_list (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const override {
		dynamic_assert (mBodyType[element_index][property_index] == PLYREADER_BODY_TYPE_VALUE_LIST);
		return mValueListTable.get (body_position (element_index, row, property_index));
	}

	const __int64 &get_index (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const override {
		dynamic_assert (mBodyType[element_index][property_index] == PLYREADER_BODY_TYPE_INDEX);
		return mIndexTable.get (body_position (element_index, row, property_index));
	}

	const Array<__int64, ARGC<-2>> &get_index_list (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const override {
		dynamic_assert (mBodyType[element_index][property_index] == PLYREADER_BODY_TYPE_INDEX_LIST);
		return mIndexListTable.get (body_position (element_index, row, property_index));
	}

	const std::uint64_t &get_byte (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const override {
		dynamic_assert (mBodyType[element_index][property_index] == PLYREADER_BODY_TYPE_BYTE);
		return mByteTable.get (body_position (element_index, row, property_index));
	}

	const Array<std::uint64_t, ARGC<-2>> &get_byte_list (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const override {
		dynamic_assert (mBodyType[element_index][property_index] == PLYREADER_BODY_TYPE_BYTE_LIST);
		return mByteListTable.get (body_position (element_index, row, property_index));
	}
	// clang-format on

	template <class T>
	T fix_endian (const T &value) const noexcept {
		return mLittleEndian ? swap_endian (value) : value;
	}

private:
	class TextBody;
	class BinaryBody;

	// clang-format off
	void read_header () {
		Kelo::TextReader<unsigned char> rbx (Buffer<unsigned char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, mFile.self (), mFile.size ()));
		TempRis mTempRis (rbx);
		Kelo::RegularReader &rax = mTempRis.mReader;
		rax.read ("ply"_u8);
		end_line (rax);
		rax.read ("format"_u8);
		rax.skip_blank ();
		mHeader.mFormat = read_word (rax);
		String<unsigned char> r1x;
		rax.read (ARGVAR<ARGVP<ARGC<5>>>);
		rax.read (r1x);
		end_line (rax);
		Set<String<unsigned char>, ARGC<-2>> r2x;
		r2x.add (String<unsigned char> ("int"_u8), PLYREADER_TYPE_INT);
		r2x.add (String<unsigned char> ("int64"_u8), PLYREADER_TYPE_INT64);
		r2x.add (String<unsigned char> ("uchar"_u8), PLYREADER_TYPE_UCHAR);
		r2x.add (String<unsigned char> ("uint16"_u8), PLYREADER_TYPE_UINT16);
		r2x.add (String<unsigned char> ("uint32"_u8), PLYREADER_TYPE_UINT32);
		r2x.add (String<unsigned char> ("uint64"_u8), PLYREADER_TYPE_UINT64);
		Set<String<unsigned char>, ARGC<-2>> r7x (r2x);
		r7x.add (String<unsigned char> ("float"_u8), PLYREADER_TYPE_FLOAT);
		r7x.add (String<unsigned char> ("double"_u8), PLYREADER_TYPE_DOUBLE);
		__int64 ix = VAR_NONE;
		while (true) {
			const auto r8x = read_word (rax);
			if (r8x == "end_header"_u8) {
				if (mTempRis[0] == STRU8 ('\r') && mTempRis[1] == STRU8 ('\n'))
					rax.next ();
				dynamic_assert (mTempRis[0] == STRU8 ('\n'));
				// the look-ahead holds the LF and the byte after it, or only
				// the LF when it ends the file
				const __int64 r9x = mFile.size () - rbx.length ();
				const bool r10x = r9x >= 2 && mFile.get (r9x - 2) == STRU8 ('\n');
				mBodyOffset = r10x ? r9x - 1 : r9x;
				break;
			}
			rax.skip_blank ();
			if (r8x == "element"_u8) {
				ix = mHeader.mElement.add ();
				ELEMENT &r11x = mHeader.mElement[ix];
				r11x.mName = read_word (rax);
				rax.skip_blank ();
				String<unsigned char> r12x;
				rax.read (ARGVAR<ARGVP<ARGC<2>>>);
				rax.read (r12x);
				Kelo::TextReader<unsigned char> r13x (std::as_const (r12x).raw ());
				__int64 r3x = 0;
				r13x.read (r3x);
				r13x.read (ARGVAR<ARGVP<ARGC<4>>>);
				dynamic_assert (r3x >= 0);
				r11x.mRowCount = r3x;
				end_line (rax);
			} else if (r8x == "property"_u8) {
				dynamic_assert (ix != VAR_NONE);
				ELEMENT &r11x = mHeader.mElement[ix];
				Kelo::RegularReader r14x (rax);
				if (read_word (r14x) == "list"_u8) {
					read_word (rax);
					rax.skip_blank ();
					PROPERTY &r15x = r11x.mProperty[r11x.mProperty.add ()];
					const __int64 r4x = r2x.map (read_word (rax));
					dynamic_assert (r4x != VAR_NONE);
					r15x.mType = r4x;
					rax.skip_blank ();
					const __int64 r5x = r7x.map (read_word (rax));
					dynamic_assert (r5x != VAR_NONE);
					r15x.mListType = r5x;
					rax.skip_blank ();
					r15x.mName = read_word (rax);
				} else {
					PROPERTY &r15x = r11x.mProperty[r11x.mProperty.add ()];
					const __int64 r6x = r7x.map (read_word (rax));
					dynamic_assert (r6x != VAR_NONE);
					r15x.mType = r6x;
					rax.skip_blank ();
					r15x.mListType = 0;
					r15x.mName = read_word (rax);
				}
				end_line (rax);
			} else if (r8x == "comment"_u8) {
				rax.read (ARGVAR<ARGVP<ARGC<5>>>);
				rax.read (r1x);
				end_line (rax);
			} else {
				dynamic_assert (false);
			}
		}
		for (auto &i : mHeader.mElement) {
			for (__int64 k = 0; k < i.mProperty.length (); k++)
				i.mPropertyIndex.add (i.mProperty[k].mName, k);
		}
		for (__int64 k = 0; k < mHeader.mElement.length (); k++)
			mHeader.mElementIndex.add (mHeader.mElement[k].mName, k);
	}
	// clang-format on

	// The bytes after the header; empty when the header ends the file.
	Buffer<unsigned char, ARGC<-4>> body_view () const {
		return Buffer<unsigned char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, mFile.self () + mBodyOffset, mFile.size () - mBodyOffset);
	}

	void read_body_text ();

	void read_body_binary ();

	// Every element in header order, every row, every property; each row
	// and each list is bounded by the body left before room is made for it.
	// A property adds one value per row to the table of its kind (a list its
	// count there and the list to its list table), so the position of row r
	// is the position of row 0 plus r times the values a row adds to that table.
	template <class READER>
	void read_body (READER &reader) {
		const __int64 r1x = mHeader.mElement.length ();
		mBodyIndex = Array<Array<__int64, ARGC<-2>>, ARGC<-2>> (r1x);
		mBodyStride = Array<Array<__int64, ARGC<-2>>, ARGC<-2>> (r1x);
		mBodyType = Array<Array<__int64, ARGC<-2>>, ARGC<-2>> (r1x);
		for (__int64 i = 0; i < r1x; i++) {
			const ELEMENT &r2x = mHeader.mElement[i];
			const __int64 r3x = r2x.mProperty.length ();
			mBodyType[i] = Array<__int64, ARGC<-2>> (r3x);
			mBodyIndex[i] = Array<__int64, ARGC<-2>> (r3x);
			mBodyStride[i] = Array<__int64, ARGC<-2>> (r3x);
			if (r3x == 0)
				continue;
			Array<PROPERTY, ARGC<-2>> rax (r3x);
			Array<__int64, ARGC<-2>> rbx (r3x);
			__int64 r4x = 0;
			// values a row adds to each table: the three scalar kinds, then the three list kinds
			__int64 rcx[6] = {0, 0, 0, 0, 0, 0};
			for (__int64 k = 0; k < r3x; k++) {
				rax[k] = r2x.mProperty[k];
				r4x += reader.least (rax[k].mType);
				const __int64 r11x = storage_kind (rax[k].mType) - PLYREADER_BODY_TYPE_VALUE;
				rbx[k] = r11x;
				mBodyIndex[i][k] = rcx[r11x]++;
				if (rax[k].mListType != 0) {
					const __int64 r6x = storage_kind (rax[k].mListType) - PLYREADER_BODY_TYPE_VALUE + 3;
					rbx[k] = r6x;
					mBodyIndex[i][k] = rcx[r6x]++;
				}
			}
			const __int64 rows = r2x.mRowCount;
			const __int64 r5x = reader.length () / r4x;
			dynamic_assert (rows <= r5x);
			const __int64 rdx[6] = {mValueTable.length (), mIndexTable.length (), mByteTable.length (), mValueListTable.length (), mIndexListTable.length (), mByteListTable.length ()};
			for (__int64 k = 0; k < r3x; k++) {
				mBodyIndex[i][k] += rdx[rbx[k]];
				mBodyStride[i][k] = rcx[rbx[k]];
			}
			mValueTable.reserve (rows * rcx[0]);
			mIndexTable.reserve (rows * rcx[1]);
			mByteTable.reserve (rows * rcx[2]);
			mValueListTable.reserve (rows * rcx[3]);
			mIndexListTable.reserve (rows * rcx[4]);
			mByteListTable.reserve (rows * rcx[5]);
			__int64 *const r8x = mBodyType[i].self ();
			for (__int64 j = 0; j < rows; j++) {
				for (__int64 k = 0; k < r3x; k++) {
					const PROPERTY &r9x = rax[k];
					__int64 count = 0;
					switch (storage_kind (r9x.mType)) {
					case PLYREADER_BODY_TYPE_VALUE:
						mValueTable.add (reader.read_value (r9x.mType));
						break;
					case PLYREADER_BODY_TYPE_INDEX:
						count = reader.read_index (r9x.mType);
						mIndexTable.add (__int64 (count));
						break;
					default:
						count = __int64 (reader.read_byte (r9x.mType, false));
						mByteTable.add (std::uint64_t (count));
						break;
					}
					r8x[k] = storage_kind (r9x.mType);
					if (r9x.mListType != 0) {
						// a count is an integer: the header takes no other count type
						if (r8x[k] == PLYREADER_BODY_TYPE_VALUE)
							dynamic_assert (false);
						if (count > 0) {
							const __int64 r10x = reader.length () / reader.least (r9x.mListType);
							dynamic_assert (count <= r10x);
						}
						r8x[k] = storage_kind (r9x.mListType) + 256;
						read_list (reader, r9x.mListType, count);
					}
				}
			}
		}
		reader.finish ();
	}

	template <class READER>
	__int64 read_list (READER &reader, const __int64 &type, const __int64 &count) {
		switch (storage_kind (type)) {
		case PLYREADER_BODY_TYPE_VALUE: {
			Array<double, ARGC<-2>> rax (count);
			for (__int64 i = 0; i < count; i++)
				rax[i] = reader.read_value (type);
			return mValueListTable.add (std::move (rax));
		}
		case PLYREADER_BODY_TYPE_INDEX: {
			Array<__int64, ARGC<-2>> rax (count);
			for (__int64 i = 0; i < count; i++)
				rax[i] = reader.read_index (type);
			return mIndexListTable.add (std::move (rax));
		}
		default: {
			Array<std::uint64_t, ARGC<-2>> rax (count);
			for (__int64 i = 0; i < count; i++)
				rax[i] = reader.read_byte (type, true);
			return mByteListTable.add (std::move (rax));
		}
		}
	}

	// The position of a value whose element and property were checked.
	__int64 body_position (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const {
		IndexRange (mHeader.mElement[element_index].mRowCount).check (row);
		return mBodyIndex[element_index][property_index] + row * mBodyStride[element_index][property_index];
	}

	Buffer<unsigned char, ARGC<-2>> mFile;
	HEADER mHeader;
	__int64 mBodyOffset = 0;
	bool mLittleEndian = false;
	// [element][property]: the table position of the value of row 0, and
	// the values every row adds to that table
	Array<Array<__int64, ARGC<-2>>, ARGC<-2>> mBodyIndex;
	Array<Array<__int64, ARGC<-2>>, ARGC<-2>> mBodyStride;
	// [element][property]: the storage kind, 0 for an element with no rows
	Array<Array<__int64, ARGC<-2>>, ARGC<-2>> mBodyType;
	Table<double> mValueTable;
	Table<Array<double, ARGC<-2>>> mValueListTable;
	Table<__int64> mIndexTable;
	Table<Array<__int64, ARGC<-2>>> mIndexListTable;
	Table<std::uint64_t> mByteTable;
	Table<Array<std::uint64_t, ARGC<-2>>> mByteListTable;
};

// Values separated by any blanks and line ends; no line structure.
class PlyReader::Implement::TextBody {
public:
	explicit TextBody (Buffer<unsigned char, ARGC<-4>> &&view)
		: mReader (std::move (view)) {
		const auto r1x = mReader.attr ();
		for (const auto &i : {STRU8 (' '), STRU8 ('\t'), STRU8 ('\v'), STRU8 ('\b')})
			r1x.modify_space (i, 1);
		for (const auto &i : {STRU8 ('\r'), STRU8 ('\n'), STRU8 ('\f')})
			r1x.modify_space (i, 2);
		mReader.skip_space ();
	}

	__int64 length () const noexcept {
		return mReader.length ();
	}

	// A value takes at least one character.
	static __int64 least (const __int64 &) noexcept {
		return 1;
	}

	double read_value (const __int64 &type) {
		double ret = 0;
		if (type == PLYREADER_TYPE_FLOAT) {
			float r1x = 0;
			mReader.read (r1x);
			ret = double (r1x);
		} else {
			mReader.read (ret);
		}
		mReader.skip_space ();
		return ret;
	}

	__int64 read_index (const __int64 &type) {
		__int64 r1x = 0;
		mReader.read (r1x);
		if (type == PLYREADER_TYPE_INT)
			dynamic_assert (r1x >= VAR32_MIN && r1x <= VAR32_MAX);
		mReader.skip_space ();
		return r1x;
	}

	std::uint64_t read_byte (const __int64 &type, const bool &item) {
		__int64 rax = 0;
		mReader.read (rax);
		const __int64 r1x = type + (item ? 0x100 : 0);
		if (r1x == PLYREADER_TYPE_UCHAR) {
			const __int64 r9x = rax;
			dynamic_assert (r9x >= 0);
		} else if (r1x == PLYREADER_TYPE_UINT16) {
			const __int64 r10x = rax;
			dynamic_assert (r10x >= 0);
		} else if (r1x == PLYREADER_TYPE_UINT32) {
			const __int64 r11x = rax;
			dynamic_assert (r11x >= 0);
		} else if (r1x == PLYREADER_TYPE_UINT64) {
			const __int64 r12x = rax;
			dynamic_assert (r12x >= 0);
		} else if (r1x == PLYREADER_TYPE_UCHAR + 0x100) {
			const __int64 r18x = rax;
			dynamic_assert (r18x >= 0);
		} else if (r1x == PLYREADER_TYPE_UINT16 + 0x100) {
			const __int64 r19x = rax;
			dynamic_assert (r19x >= 0);
		} else if (r1x == PLYREADER_TYPE_UINT32 + 0x100) {
			const __int64 r20x = rax;
			dynamic_assert (r20x >= 0);
		} else {
			const __int64 r21x = rax;
			dynamic_assert (r21x >= 0);
		}
		mReader.skip_space ();
		return std::uint64_t (rax);
	}

	void finish () {
		mReader.read (ARGVAR<ARGVP<ARGC<4>>>);
	}

private:
	Kelo::TextReader<unsigned char> mReader;
};

// Values of fixed width with no framing; a value must be there whole.
class PlyReader::Implement::BinaryBody {
public:
	explicit BinaryBody (const Implement &that, Buffer<unsigned char, ARGC<-4>> &&view)
		: mThat (that), mReader (std::move (view)) {}

	__int64 length () const noexcept {
		return mReader.length ();
	}

	static __int64 least (const __int64 &type) noexcept {
		return binary_size (type);
	}

	double read_value (const __int64 &type) {
		if (type == PLYREADER_TYPE_FLOAT)
			return double (std::bit_cast<float> (take<unsigned int> ()));
		return std::bit_cast<double> (take<std::uint64_t> ());
	}

	__int64 read_index (const __int64 &type) {
		if (type == PLYREADER_TYPE_INT)
			return __int64 (std::int32_t (take<unsigned int> ()));
		return __int64 (take<std::uint64_t> ());
	}

	std::uint64_t read_byte (const __int64 &type, const bool &) {
		switch (type) {
		case PLYREADER_TYPE_UCHAR:
			return take<unsigned char> ();
		case PLYREADER_TYPE_UINT16:
			return take<unsigned short> ();
		case PLYREADER_TYPE_UINT32:
			return take<unsigned int> ();
		default:
			return take<std::uint64_t> ();
		}
	}

	void finish () {
		mReader.read (ARGVAR<ARGVP<ARGC<4>>>);
	}

private:
	template <class T>
	T take () {
		const __int64 r1x = __int64 (sizeof (T));
		dynamic_assert (mReader.length () >= r1x);
		T ret;
		mReader.read (ret);
		return mThat.fix_endian (ret);
	}

	const Implement &mThat;
	Kelo::ByteReader<unsigned char> mReader;
};

void PlyReader::Implement::read_body_text () {
	TextBody rax (body_view ());
	read_body (rax);
}

void PlyReader::Implement::read_body_binary () {
	BinaryBody rax (*this, body_view ());
	read_body (rax);
}

PlyReader::PlyReader (const String<char> &path)
	: PlyReader (Kelo::FileSystemProc::load_file (path)) {}

PlyReader::PlyReader (Buffer<unsigned char, ARGC<-2>> &&file) {
	const auto r1x = Kelo::StrongRef<Implement>::make (std::move (file));
	mThis = r1x.recast<Abstract> ();
}

void PlyReader::check_avaliable (const Kelo::StrongRef<Abstract> &pointer) {
	dynamic_assert (pointer.exist ());
}

const PlyReader::Abstract &PlyReader::self () const {
	check_avaliable (mThis);
	return mThis.to ();
}

__int64 PlyReader::find_element (const String<char> &name) const {
	return self ().find_element (name);
}

__int64 PlyReader::get_element_size (const __int64 &element_index) const {
	return self ().get_element_size (element_index);
}

__int64 PlyReader::find_property (const __int64 &element_index, const String<char> &name) const {
	return self ().find_property (element_index, name);
}

const double &PlyReader::get_value (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const {
	return self ().get_value (element_index, row, property_index);
}

const Array<double, ARGC<-2>> &PlyReader::get_value_list (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const {
	return self ().get_value_list (element_index, row, property_index);
}

const __int64 &PlyReader::get_index (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const {
	return self ().get_index (element_index, row, property_index);
}

const Array<__int64, ARGC<-2>> &PlyReader::get_index_list (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const {
	return self ().get_index_list (element_index, row, property_index);
}

const std::uint64_t &PlyReader::get_byte (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const {
	return self ().get_byte (element_index, row, property_index);
}

const Array<std::uint64_t, ARGC<-2>> &PlyReader::get_byte_list (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const {
	return self ().get_byte_list (element_index, row, property_index);
}

} // namespace Ardan
