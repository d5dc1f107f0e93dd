#pragma once

// What the chain test holds each process's outputs to, as assertion results
// that say what was measured. Each check takes the outputs in the frame the
// processes publish them in and the house matrix that takes them to the
// world (sample_truth.hpp).
//
//   EXPECT_TRUE (house_axes_match (truth, house_matrix (folder)));

#include "sample_fixture.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace sample_check {

// Limits of the chain.
// house alignment
constexpr double AXES_DEGREES = 1.0;	// house axes against the rooms, modulo 90
constexpr double CAMERA_HEIGHT = 0.02;	// camera above its puck against the truth, metres
constexpr double PUCK_FLOOR = 0.02;	// puck against the true floor, metres
constexpr double POSE_READ_BACK = 1e-6;	// a published pose read back against the truth: position in metres, rotation matrix difference (norm)
// point cloud
constexpr double CLOUD_MEDIAN = 0.01;	// distance of the final cloud to the true surfaces
constexpr double CLOUD_P95 = 0.03;
constexpr double WALL_COVERAGE = 0.8;	// share of the seen wall area with points
constexpr double NORMAL_MEDIAN_DEGREES = 10.0;	// line of a point's normal against its surface's
constexpr double NORMALS_FACING = 0.95;	// share of the normals on the side their surface is seen from
constexpr std::size_t ORIGIN_PREVIEW_POINTS = 1000;	// points in origin.ply, more than
constexpr std::size_t FINAL_PREVIEW_POINTS = 100;	// points in final.ply, more than
// colouring
constexpr double COLOUR_MEDIAN = 30;	// per channel, levels
constexpr double POINTS_COLOURED = 0.9;	// share of the given points that laser.ply holds, more than
constexpr std::size_t BOUNDARY_POINTS = 50;	// points at corners between walls of two colours, more than
constexpr double BOUNDARY_OWN_SHARE = 0.99;	// share of those nearer their own wall's colour, at least
constexpr double UNBLENDED_SEAM = 15;	// levels: the step at a darker panorama's seam before blending, more than

using kelo_test::read_file;
using kelo_test::Unreadable;

testing::AssertionResult house_axes_match (const SampleTruth &truth, const Eigen::Matrix4d &house);

// Every camera published, at its place, its height above the puck within
// CAMERA_HEIGHT of the truth.
testing::AssertionResult cameras_match (const SampleTruth &truth, const std::vector<PublishedPanorama> &list, const Eigen::Matrix4d &house);

// Distance to the true surfaces and coverage of the walls.
testing::AssertionResult cloud_matches (const SampleTruth &truth, const Cloud &cloud, const Eigen::Matrix4d &house);

// Median colour error per channel against the true surface colours.
testing::AssertionResult colours_match (const SampleTruth &truth, const Cloud &cloud, const Eigen::Matrix4d &house);

// The files under folder (recursively, relative paths, sorted) whose names
// end with one of the suffixes.
std::vector<std::string> files_under (const std::filesystem::path &folder, const std::vector<std::string> &suffixes);

// Each file parsed by a strict JSON parser.
testing::AssertionResult json_parses (const std::filesystem::path &folder, const std::vector<std::string> &files);

// Each file read by Open3D as a point cloud with at least one point.
testing::AssertionResult ply_reads (const std::filesystem::path &folder, const std::vector<std::string> &files);

// The same files with the same bytes under both folders.
testing::AssertionResult same_files (const std::filesystem::path &a, const std::filesystem::path &b, const std::vector<std::string> &files);

// The final points of caches/reconstruction/final.bin (the record store),
// with their normals; throws when it cannot be read.
Cloud read_final_cloud (const std::filesystem::path &folder);

} // namespace sample_check
