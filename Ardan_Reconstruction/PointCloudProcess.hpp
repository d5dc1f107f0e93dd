#pragma once

// The point cloud: the panoramas' depth maps merged, filtered and smoothed
// into one cloud and its files, computed by one node graph over the project folder.

#include "Ardan_Reconstruction.hpp"
#include "kelo_functional.hpp"
#include "kelo_serialization.hpp"

namespace Ardan {

class PointCloudProcess {
public:
	struct Private {
		class Implement;
	};
};

class PointCloudProcess::Private::Implement final : public Process {
public:
	struct VAR_mWorkingPath;
	struct CON_mSplitDataJson;
	struct CON_mEnableProcess;
	struct CON_mSettingXml;

	void initialize (const Kelo::String<char, Kelo::ARGC<-2>> &folder) override;

	void execute () override;

	Kelo::String<char, Kelo::ARGC<-2>> mWorkingPath;
	Kelo::String<char, Kelo::ARGC<-2>> mWorkingName;
	bool mEnableProcess = false;
	Kelo::SyntaxTree mSyntaxTree;

private:
	void request_actions ();
};

struct PointCloudProcess::Private::Implement::VAR_mWorkingPath {
	Kelo::String<char, Kelo::ARGC<-2>> mWorkingPath;

	explicit VAR_mWorkingPath (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::CON_mSplitDataJson {
	Kelo::JsonParser mSplitDataJson;

	explicit CON_mSplitDataJson (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::CON_mEnableProcess {
	bool mEnableProcess = false;

	explicit CON_mEnableProcess (Kelo::SyntaxTree &tree);
};

struct PointCloudProcess::Private::Implement::CON_mSettingXml {
	Kelo::XmlParser mSettingXml;

	explicit CON_mSettingXml (Kelo::SyntaxTree &tree);
};

} // namespace Ardan
