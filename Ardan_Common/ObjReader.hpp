#pragma once

// Reads a Wavefront OBJ file into the module's records: positions, normals,
// texture coordinates and the faces of every shape. The material libraries
// it names are not opened (nothing uses materials).

#include "kelo_array.hpp"
#include "kelo_geometry.hpp"
#include "kelo_string.hpp"

namespace Ardan {

class ObjReader {
public:
	// One face corner; -1 for no normal or no texture coordinate.
	struct Index_t {
		__int64 vertex_index;
		__int64 normal_index;
		__int64 texcoord_index;
	};

	// The faces of one shape: face f takes the next num_face_vertices[f] corners.
	struct Mesh_t {
		Kelo::Array<Index_t, Kelo::ARGC<-2>> indices;
		Kelo::Array<__int64, Kelo::ARGC<-2>> num_face_vertices;
		// -1 for a face without material.
		Kelo::Array<__int64, Kelo::ARGC<-2>> material_ids;
	};

	struct Shape_t {
		Kelo::String<char, Kelo::ARGC<-2>> name;
		Mesh_t mesh;
	};

	struct Material_t {
		Kelo::String<char, Kelo::ARGC<-2>> name;
		Kelo::String<char, Kelo::ARGC<-2>> diffuse_texname;
	};

	// Positions carry w = 1, normals w = 0.
	struct Attrib_t {
		Kelo::Array<Kelo::Vector<double>, Kelo::ARGC<-2>> vertices;
		Kelo::Array<Kelo::Vector<double>, Kelo::ARGC<-2>> normals;
		Kelo::Array<Kelo::Array<double, Kelo::ARGC<2>>, Kelo::ARGC<-2>> texcoords;
	};

	// base_path is the folder of the material libraries, which must not be
	// empty; the list of materials comes back empty and every face's
	// material is -1. On success the records are replaced; on any failure
	// they keep what they held, and the failure names the file (and the
	// parser's text, where it gave one). With triangulate every face has
	// three corners. Every corner index is checked against its array.
	static void LoadObj (const Kelo::String<char, Kelo::ARGC<-2>> &filename, const Kelo::String<char, Kelo::ARGC<-2>> &base_path, Attrib_t &attrib, Kelo::Array<Material_t, Kelo::ARGC<-2>> &materials, Kelo::Array<Shape_t, Kelo::ARGC<-2>> &shapes, bool triangulate);
};

} // namespace Ardan
