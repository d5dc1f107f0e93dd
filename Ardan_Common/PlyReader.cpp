/*
 * Parses a PLY file completely at construction and afterwards only answers lookups by element, row
 * and property. The header reader fills a list of elements with their properties and finds where
 * the body starts; the format word then picks a text or a binary body reader. One shared template
 * walks the rows through that body reader and appends the values to six flat tables, split by kind
 * and by scalar or list. A lookup turns element, row and property into a table position by a start
 * and a stride, so the header must be read before the body, and both before the first query.
 */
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
	// The look-ahead of 2 lets read_header see CR and LF together at the end of the header.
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

	// Fails for a negative index as well as for one at or past the size; a size of 0 therefore
	// refuses every index.
	void check (const __int64 &index) const {
		dynamic_assert (index >= 0 && index < size ());
	}

private:
	__int64 mSize;
};

// Callers skip the blanks between two words themselves.
String<unsigned char> read_word (Kelo::RegularReader &reader) {
	String<unsigned char> ret;
	reader.read (ARGVAR<ARGVP<ARGC<1>>>);
	reader.read (ret);
	return ret;
}

// Blanks before the line end are accepted; anything else there is left for skip_line_end to meet.
void end_line (Kelo::RegularReader &reader) {
	reader.skip_blank ();
	reader.skip_line_end ();
}

// Types that differ only in their low four bits share one kind. The result has to line up with the
// PLYREADER_BODY_TYPE constants for value, index and byte, because read_body switches on it and
// uses it to number the tables, so the type constants can't be renumbered freely.
__int64 storage_kind (const __int64 &type) noexcept {
	return 15 + (type >> 4);
}

// The fewest bytes a value of the type takes in a binary body.
__int64 binary_size (const __int64 &type) noexcept {
	// These widths must match what BinaryBody takes for each type, since read_body uses them to
	// bound rows and lists before it makes room.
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

// Owns the file's bytes and everything parsed from them. The constructor does all the parsing; the
// queries are const and only read, so the references they return stay good as long as this object
// lives.
class PlyReader::Implement final : public PlyReader::Abstract {
public:
	struct PROPERTY {
		String<unsigned char> mName;
		// The type of the value itself, or for a list the type of its count.
		__int64 mType;
		// The type of a list's items; 0 marks a property that is not a list.
		__int64 mListType;
	};

	struct ELEMENT {
		String<unsigned char> mName;
		__int64 mRowCount;
		ArrayList<PROPERTY, ARGC<-2>> mProperty;
		// Maps a property's name to its position in mProperty; filled once the whole header has
		// been read.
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

		// Must run before add, which never grows the array. Growing at least doubles the room, so
		// a file with many small elements does not move the whole table for each one: with 30
		// items in 30 places and 5 more wanted, the new size is 60, not 35.
		void reserve (const __int64 &more) {
			if (mItem.size () - mLength >= more)
				return;
			const __int64 needed = mLength + more;
			Array<T, ARGC<-2>> grown (needed > mItem.size () * 2 ? needed : mItem.size () * 2);
			for (__int64 i = 0; i < mLength; i++)
				grown[i] = std::move (mItem[i]);
			mItem = std::move (grown);
		}

		// Writes into room that reserve has already made and returns the item's position.
		__int64 add (T &&item) {
			mItem[mLength] = std::move (item);
			return mLength++;
		}

		// Checks against the number of values added, not the array's size, which can be larger
		// after reserve.
		const T &get (const __int64 &index) const {
			IndexRange (mLength).check (index);
			return mItem[index];
		}

	private:
		Array<T, ARGC<-2>> mItem;
		__int64 mLength = 0;
	};

	// The header comes first because it supplies the format, the element list and the body's
	// offset. A format other than the three named here fails.
	explicit Implement (Buffer<unsigned char, ARGC<-2>> &&file)
		: mFile (std::move (file)) {
		read_header ();
		if (mHeader.mFormat == "ascii"_u8) {
			read_body_text ();
		} else if (mHeader.mFormat == "binary_big_endian"_u8) {
			// The byte order has to be set before the body is read, as BinaryBody passes every
			// value through fix_endian.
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
		// Header names are kept as unsigned char strings, so the caller's name is converted to
		// that form before the lookup. The lookups in read_header treat VAR_NONE as the answer for
		// a name that is not in the set.
		const auto key = Kelo::StringProc::cvt_u16s_u8s (Kelo::StringProc::cvt_as_ws (name));
		return mHeader.mElementIndex.map (key);
	}

	__int64 get_element_size (const __int64 &element_index) const override {
		return mHeader.mElement[element_index].mRowCount;
	}

	__int64 find_property (const __int64 &element_index, const String<char> &name) const override {
		const ELEMENT &element = mHeader.mElement[element_index];
		const auto key = Kelo::StringProc::cvt_u16s_u8s (Kelo::StringProc::cvt_as_ws (name));
		return element.mPropertyIndex.map (key);
	}

	// clang-format off
	const double &get_value (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const override {
		// The getter must match the property's kind: asking for a float property through get_index
		// fails here. Every property of an element without rows fails too, since its kind stays 0.
		dynamic_assert (mBodyType[element_index][property_index] == PLYREADER_BODY_TYPE_VALUE);
		return mValueTable.get (body_position (element_index, row, property_index));
	}

	const Array<double, ARGC<-2>> &get_value_list (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const override {
		// For a list property the recorded kind and position are those of the list, not of its
		// count; the count is the size of the returned array.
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
		// Covers the unsigned types, uchar to uint64, which are all widened to 64 bits in one
		// table.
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
		// The value as the byte reader gives it is right for a big-endian file; for a
		// little-endian one its bytes are reversed.
		return mLittleEndian ? swap_endian (value) : value;
	}

private:
	class TextBody;
	class BinaryBody;

	// clang-format off
	void read_header () {
		// A view of mFile's bytes, not a copy; the header is parsed in place.
		Kelo::TextReader<unsigned char> text_reader (Buffer<unsigned char, ARGC<-4>> (ARGVAR<ARGVP<ARGC<0>>>, mFile.self (), mFile.size ()));
		TempRis mTempRis (text_reader);
		Kelo::RegularReader &reader = mTempRis.mReader;
		reader.read ("ply"_u8);
		end_line (reader);
		reader.read ("format"_u8);
		reader.skip_blank ();
		mHeader.mFormat = read_word (reader);
		String<unsigned char> skipped;
		// The rest of the format line, its version number, is read and dropped.
		reader.read (ARGVAR<ARGVP<ARGC<5>>>);
		reader.read (skipped);
		end_line (reader);
		// A list's count may have only these integer types, while items and plain values may also
		// be float or double, hence the copy extended below. Other spellings, such as float32 or
		// short, are refused.
		Set<String<unsigned char>, ARGC<-2>> count_types;
		count_types.add (String<unsigned char> ("int"_u8), PLYREADER_TYPE_INT);
		count_types.add (String<unsigned char> ("int64"_u8), PLYREADER_TYPE_INT64);
		count_types.add (String<unsigned char> ("uchar"_u8), PLYREADER_TYPE_UCHAR);
		count_types.add (String<unsigned char> ("uint16"_u8), PLYREADER_TYPE_UINT16);
		count_types.add (String<unsigned char> ("uint32"_u8), PLYREADER_TYPE_UINT32);
		count_types.add (String<unsigned char> ("uint64"_u8), PLYREADER_TYPE_UINT64);
		Set<String<unsigned char>, ARGC<-2>> value_types (count_types);
		value_types.add (String<unsigned char> ("float"_u8), PLYREADER_TYPE_FLOAT);
		value_types.add (String<unsigned char> ("double"_u8), PLYREADER_TYPE_DOUBLE);
		// The element that property lines belong to, which is the latest one declared. It is
		// VAR_NONE until the first element line, so a property before any element fails.
		__int64 ix = VAR_NONE;
		while (true) {
			const auto keyword = read_word (reader);
			if (keyword == "end_header"_u8) {
				// The line end is handled here and not by end_line because the LF must stay in the
				// look-ahead: the body's offset is worked out from it. Blanks after the keyword or
				// a CR without LF fail.
				if (mTempRis[0] == STRU8 ('\r') && mTempRis[1] == STRU8 ('\n'))
					reader.next ();
				dynamic_assert (mTempRis[0] == STRU8 ('\n'));
				// the look-ahead holds the LF and the byte after it, or only
				// the LF when it ends the file
				const __int64 consumed = mFile.size () - text_reader.length ();
				// With the LF at offset 99 and a body after it, 101 bytes are consumed, byte 99 is
				// the LF and the body starts at 100. If the LF ends the file, 100 are consumed,
				// byte 98 is not an LF, and the offset is 100, the file's size.
				const bool holds_next_byte = consumed >= 2 && mFile.get (consumed - 2) == STRU8 ('\n');
				mBodyOffset = holds_next_byte ? consumed - 1 : consumed;
				break;
			}
			reader.skip_blank ();
			if (keyword == "element"_u8) {
				ix = mHeader.mElement.add ();
				ELEMENT &element = mHeader.mElement[ix];
				element.mName = read_word (reader);
				reader.skip_blank ();
				String<unsigned char> count_text;
				reader.read (ARGVAR<ARGVP<ARGC<2>>>);
				reader.read (count_text);
				// The count is taken as text first and then parsed by a reader of its own.
				Kelo::TextReader<unsigned char> count_reader (std::as_const (count_text).raw ());
				__int64 row_count = 0;
				count_reader.read (row_count);
				count_reader.read (ARGVAR<ARGVP<ARGC<4>>>);
				const __int64 &r3x = row_count;
				// Only the sign is checked here; read_body compares the count with the bytes that
				// are left.
				dynamic_assert (r3x >= 0);
				element.mRowCount = row_count;
				end_line (reader);
			} else if (keyword == "property"_u8) {
				dynamic_assert (ix != VAR_NONE);
				ELEMENT &element = mHeader.mElement[ix];
				// The word is tried on a second reader, and reader then reads it again, either as
				// the word list or as the value's type.
				Kelo::RegularReader peek (reader);
				if (read_word (peek) == "list"_u8) {
					read_word (reader);
					reader.skip_blank ();
					PROPERTY &property = element.mProperty[element.mProperty.add ()];
					const __int64 count_type = count_types.map (read_word (reader));
					const __int64 &r4x = count_type;
					dynamic_assert (r4x != VAR_NONE);
					property.mType = count_type;
					reader.skip_blank ();
					const __int64 item_type = value_types.map (read_word (reader));
					const __int64 &r5x = item_type;
					dynamic_assert (r5x != VAR_NONE);
					property.mListType = item_type;
					reader.skip_blank ();
					property.mName = read_word (reader);
				} else {
					PROPERTY &property = element.mProperty[element.mProperty.add ()];
					const __int64 value_type = value_types.map (read_word (reader));
					const __int64 &r6x = value_type;
					dynamic_assert (r6x != VAR_NONE);
					property.mType = value_type;
					reader.skip_blank ();
					// Read_body tells a plain value from a list by this 0.
					property.mListType = 0;
					property.mName = read_word (reader);
				}
				end_line (reader);
			} else if (keyword == "comment"_u8) {
				reader.read (ARGVAR<ARGVP<ARGC<5>>>);
				reader.read (skipped);
				end_line (reader);
			} else {
				dynamic_assert (false);
			}
		}
		// The indexes hold positions, so they are built after the last element and property have
		// been added.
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
		// The view does not own its bytes; mFile has to stay in place while a body reader uses it.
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
		// Example: an element with float x, y, z and uchar red adds 3 values per row to the value
		// table and 1 to the byte table. As the first element, y starts at 1 with stride 3, so y
		// of row 2 is at 1 + 2 * 3 = 7, while red of row 2 is at 0 + 2 * 1 = 2.
		const __int64 element_count = mHeader.mElement.length ();
		mBodyIndex = Array<Array<__int64, ARGC<-2>>, ARGC<-2>> (element_count);
		mBodyStride = Array<Array<__int64, ARGC<-2>>, ARGC<-2>> (element_count);
		mBodyType = Array<Array<__int64, ARGC<-2>>, ARGC<-2>> (element_count);
		for (__int64 i = 0; i < element_count; i++) {
			const ELEMENT &element = mHeader.mElement[i];
			const __int64 property_count = element.mProperty.length ();
			mBodyType[i] = Array<__int64, ARGC<-2>> (property_count);
			mBodyIndex[i] = Array<__int64, ARGC<-2>> (property_count);
			mBodyStride[i] = Array<__int64, ARGC<-2>> (property_count);
			// Rows without properties take nothing from the body, and row_least would stay 0 and
			// be divided by below.
			if (property_count == 0)
				continue;
			Array<PROPERTY, ARGC<-2>> properties (property_count);
			Array<__int64, ARGC<-2>> table_of (property_count);
			__int64 row_least = 0;
			// values a row adds to each table: the three scalar kinds, then the three list kinds
			__int64 per_row[6] = {0, 0, 0, 0, 0, 0};
			for (__int64 k = 0; k < property_count; k++) {
				properties[k] = element.mProperty[k];
				row_least += reader.least (properties[k].mType);
				const __int64 scalar_table = storage_kind (properties[k].mType) - PLYREADER_BODY_TYPE_VALUE;
				table_of[k] = scalar_table;
				// The counter before the increment is the property's place among this row's values
				// in that table.
				mBodyIndex[i][k] = per_row[scalar_table]++;
				if (properties[k].mListType != 0) {
					// List tables follow the three scalar ones, so a list of int items goes to
					// table 1 + 3 = 4. The count has already claimed its place in a scalar table;
					// only the recorded position moves on to the list.
					const __int64 list_table = storage_kind (properties[k].mListType) - PLYREADER_BODY_TYPE_VALUE + 3;
					table_of[k] = list_table;
					mBodyIndex[i][k] = per_row[list_table]++;
				}
			}
			const __int64 rows = element.mRowCount;
			// A row count the body can't hold fails before memory is taken for it. In a binary
			// body the x, y, z, red rows above need 13 bytes each, so 130 bytes left allow 10 rows
			// at most.
			const __int64 r5x = reader.length () / row_least;
			dynamic_assert (rows <= r5x);
			const __int64 table_start[6] = {mValueTable.length (), mIndexTable.length (), mByteTable.length (), mValueListTable.length (), mIndexListTable.length (), mByteListTable.length ()};
			// A second pass, because the stride is the whole row's total for the table and is
			// known only after the last property. Adding the table's present length places this
			// element after the earlier ones.
			for (__int64 k = 0; k < property_count; k++) {
				mBodyIndex[i][k] += table_start[table_of[k]];
				mBodyStride[i][k] = per_row[table_of[k]];
			}
			// Each property adds at most one value to a table and needs at least one byte or
			// character, so after the row check these products can't exceed the length of the body
			// that is left.
			mValueTable.reserve (rows * per_row[0]);
			mIndexTable.reserve (rows * per_row[1]);
			mByteTable.reserve (rows * per_row[2]);
			mValueListTable.reserve (rows * per_row[3]);
			mIndexListTable.reserve (rows * per_row[4]);
			mByteListTable.reserve (rows * per_row[5]);
			__int64 *const kinds = mBodyType[i].self ();
			// Values must be added in exactly this order, row by row and property by property; the
			// positions worked out above depend on it.
			for (__int64 j = 0; j < rows; j++) {
				for (__int64 k = 0; k < property_count; k++) {
					const PROPERTY &property = properties[k];
					__int64 count = 0;
					switch (storage_kind (property.mType)) {
					case PLYREADER_BODY_TYPE_VALUE:
						mValueTable.add (reader.read_value (property.mType));
						break;
					case PLYREADER_BODY_TYPE_INDEX:
						count = reader.read_index (property.mType);
						mIndexTable.add (__int64 (count));
						break;
					default:
						// The value may also be a list's count, so it is kept in count; the cast
						// back to unsigned restores the same bits.
						count = __int64 (reader.read_byte (property.mType, false));
						mByteTable.add (std::uint64_t (count));
						break;
					}
					// Written again in every row with the same result, which is why an element
					// without rows keeps kind 0.
					kinds[k] = storage_kind (property.mType);
					if (property.mListType != 0) {
						// a count is an integer: the header takes no other count type
						if (kinds[k] == PLYREADER_BODY_TYPE_VALUE)
							dynamic_assert (false);
						if (count > 0) {
							// Makes sure the items fit before the array is allocated: with 20
							// bytes left, a binary list of int can have at most 20 / 4 = 5 items.
							const __int64 r10x = reader.length () / reader.least (property.mListType);
							dynamic_assert (count <= r10x);
						}
						// Adding 256 turns a scalar kind into the list kind that the list getters
						// compare with.
						kinds[k] = storage_kind (property.mListType) + 256;
						read_list (reader, property.mListType, count);
					}
				}
			}
		}
		reader.finish ();
	}

	// Reads count items into an array of their own and adds it as one entry, so a list takes one
	// place in its table whatever its length. Read_body has reserved that place.
	template <class READER>
	__int64 read_list (READER &reader, const __int64 &type, const __int64 &count) {
		switch (storage_kind (type)) {
		case PLYREADER_BODY_TYPE_VALUE: {
			Array<double, ARGC<-2>> list (count);
			for (__int64 i = 0; i < count; i++)
				list[i] = reader.read_value (type);
			return mValueListTable.add (std::move (list));
		}
		case PLYREADER_BODY_TYPE_INDEX: {
			Array<__int64, ARGC<-2>> list (count);
			for (__int64 i = 0; i < count; i++)
				list[i] = reader.read_index (type);
			return mIndexListTable.add (std::move (list));
		}
		default: {
			Array<std::uint64_t, ARGC<-2>> list (count);
			for (__int64 i = 0; i < count; i++)
				list[i] = reader.read_byte (type, true);
			return mByteListTable.add (std::move (list));
		}
		}
	}

	// The position of a value whose element and property were checked.
	__int64 body_position (const __int64 &element_index, const __int64 &row, const __int64 &property_index) const {
		// The table's own check is not enough: with 10 rows of stride 3 starting at 0, row 10
		// would give position 30, which may be the first value of the next element.
		IndexRange (mHeader.mElement[element_index].mRowCount).check (row);
		return mBodyIndex[element_index][property_index] + row * mBodyStride[element_index][property_index];
	}

	// Kept for the whole life of the object; the header reader and body_view point into it.
	Buffer<unsigned char, ARGC<-2>> mFile;
	HEADER mHeader;
	__int64 mBodyOffset = 0;
	// Has meaning only for the binary formats.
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
		const auto attributes = mReader.attr ();
		// Blanks and line ends get separate classes, yet skip_space passes over both, so a row may
		// be spread over several lines or share one with others.
		for (const auto &i : {STRU8 (' '), STRU8 ('\t'), STRU8 ('\v'), STRU8 ('\b')})
			attributes.modify_space (i, 1);
		for (const auto &i : {STRU8 ('\r'), STRU8 ('\n'), STRU8 ('\f')})
			attributes.modify_space (i, 2);
		// Space is skipped here and again after each value, so the reader stands at the next value
		// or at the end whenever read_body asks for the length.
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
		// A float is read in single precision and then widened, so a text file gives the same
		// value as a binary one: 0.1 becomes about 0.100000001.
		if (type == PLYREADER_TYPE_FLOAT) {
			float single = 0;
			mReader.read (single);
			ret = double (single);
		} else {
			mReader.read (ret);
		}
		mReader.skip_space ();
		return ret;
	}

	__int64 read_index (const __int64 &type) {
		__int64 index = 0;
		mReader.read (index);
		const __int64 &r1x = index;
		// Holds int to 32 bits, as its binary form is: 2147483648 fails as int but is accepted as
		// int64.
		if (type == PLYREADER_TYPE_INT)
			dynamic_assert (r1x >= VAR32_MIN && r1x <= VAR32_MAX);
		mReader.skip_space ();
		return index;
	}

	// The number is read as signed so that a minus sign is caught before the cast, which would
	// turn -1 into 18446744073709551615. The item flag tells list items from plain values and
	// counts; each branch makes the same check.
	std::uint64_t read_byte (const __int64 &type, const bool &item) {
		__int64 value = 0;
		mReader.read (value);
		const __int64 kind = type + (item ? 0x100 : 0);
		if (kind == PLYREADER_TYPE_UCHAR) {
			const __int64 r9x = value;
			dynamic_assert (r9x >= 0);
		} else if (kind == PLYREADER_TYPE_UINT16) {
			const __int64 r10x = value;
			dynamic_assert (r10x >= 0);
		} else if (kind == PLYREADER_TYPE_UINT32) {
			const __int64 r11x = value;
			dynamic_assert (r11x >= 0);
		} else if (kind == PLYREADER_TYPE_UINT64) {
			const __int64 r12x = value;
			dynamic_assert (r12x >= 0);
		} else if (kind == PLYREADER_TYPE_UCHAR + 0x100) {
			const __int64 r18x = value;
			dynamic_assert (r18x >= 0);
		} else if (kind == PLYREADER_TYPE_UINT16 + 0x100) {
			const __int64 r19x = value;
			dynamic_assert (r19x >= 0);
		} else if (kind == PLYREADER_TYPE_UINT32 + 0x100) {
			const __int64 r20x = value;
			dynamic_assert (r20x >= 0);
		} else {
			const __int64 r21x = value;
			dynamic_assert (r21x >= 0);
		}
		mReader.skip_space ();
		return std::uint64_t (value);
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
	// Keeps a reference to the Implement for its byte order, so this reader must not outlive it;
	// read_body_binary holds it only as a local.
	explicit BinaryBody (const Implement &that, Buffer<unsigned char, ARGC<-4>> &&view)
		: mThat (that), mReader (std::move (view)) {}

	__int64 length () const noexcept {
		return mReader.length ();
	}

	static __int64 least (const __int64 &type) noexcept {
		return binary_size (type);
	}

	double read_value (const __int64 &type) {
		// The bytes are put in order as an integer and only then reinterpreted as a floating-point
		// value of the same width.
		if (type == PLYREADER_TYPE_FLOAT)
			return double (std::bit_cast<float> (take<unsigned int> ()));
		return std::bit_cast<double> (take<std::uint64_t> ());
	}

	__int64 read_index (const __int64 &type) {
		// Passing through a signed 32-bit type keeps the sign: the bytes FF FF FF FF become -1,
		// not 4294967295.
		if (type == PLYREADER_TYPE_INT)
			return __int64 (std::int32_t (take<unsigned int> ()));
		return __int64 (take<std::uint64_t> ());
	}

	// The unnamed flag matters only to TextBody; it is accepted here so that read_body can call
	// both readers alike.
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
		// Checked before the read, so a body that ends inside a value fails instead of giving a
		// partial one.
		dynamic_assert (mReader.length () >= r1x);
		T ret;
		mReader.read (ret);
		return mThat.fix_endian (ret);
	}

	const Implement &mThat;
	Kelo::ByteReader<unsigned char> mReader;
};

// Defined outside the class because TextBody and BinaryBody are only declared inside it and must
// be complete before one can be created.
void PlyReader::Implement::read_body_text () {
	TextBody body (body_view ());
	read_body (body);
}

void PlyReader::Implement::read_body_binary () {
	BinaryBody body (*this, body_view ());
	read_body (body);
}

// A file that cannot be read or parsed fails naming it.
PlyReader::PlyReader (const String<char> &path) try
	: PlyReader (Kelo::FileSystemProc::load_file (path)) {
} catch (Kelo::Exception &e) {
	// No throw is needed: when the handler of a constructor's function try block ends, the
	// exception is thrown on by itself, now carrying the path. Members can't be used here, but the
	// parameter still can.
	e.about_file (path.empty () ? "" : path.raw ().self (), 0);
}

// All parsing happens inside make; if it fails, the exception leaves before mThis is set.
PlyReader::PlyReader (Buffer<unsigned char, ARGC<-2>> &&file) {
	const auto implement = Kelo::StrongRef<Implement>::make (std::move (file));
	mThis = implement.recast<Abstract> ();
}

void PlyReader::check_avaliable (const Kelo::StrongRef<Abstract> &pointer) {
	dynamic_assert (pointer.exist ());
}

// Each query below goes through here, so a reader that holds no implementation fails the check
// instead of following an empty reference.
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

// The reference returned here, as from the getters below, points into the implementation's tables
// and must not be used after that implementation is gone.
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
