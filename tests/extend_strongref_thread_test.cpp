#include "kelo_extend.hpp"
#include "kelo_test.hpp"

#include <atomic>
#include <barrier>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Kelo::StrongRef;
using Kelo::WeakRef;

constexpr int kThreads = 6;

// Counts makes and destructions; a destroyed object is marked so that a
// reader that reaches it afterwards is caught.
struct Service {
	class Abstract : public Kelo::Interface {
	public:
		virtual Kelo::Reference reference () const = 0;
		virtual Kelo::Reference reference () = 0;
		virtual long check () const = 0;
	};
	struct Private {
		class Implement;
	};
};

constexpr long kAlive = 0x5eed;

class Service::Private::Implement final : public Service::Abstract {
public:
	static inline std::atomic<long> made {0};
	static inline std::atomic<long> destroyed {0};
	long mState = kAlive;
	long mSerial;

	explicit Implement (long serial) : mSerial (serial) {
		made++;
	}
	~Implement () override {
		mState = 0;
		destroyed++;
	}
	Kelo::Reference reference () const override {
		return Kelo::Reference::make (*this);
	}
	Kelo::Reference reference () override {
		return Kelo::Reference::make (*this);
	}
	long check () const override {
		return mState;
	}
};

using Impl = Service::Private::Implement;
using Abstract = Service::Abstract;

StrongRef<Abstract> make_service (long serial) {
	return StrongRef<Impl>::make (serial).recast<Abstract> ();
}

template <class BODY>
void run_threads (int count, BODY body) {
	std::vector<std::thread> threads;
	for (int i = 0; i < count; i++)
		threads.emplace_back (body, i);
	for (auto &thread : threads)
		thread.join ();
}

// Rounds on kThreads threads that start each round together: setup (round),
// then body (index, round) on every thread, then check (round).
template <class SETUP, class BODY, class CHECK>
void run_rounds (int rounds, SETUP setup, BODY body, CHECK check) {
	std::barrier sync (kThreads + 1);
	std::vector<std::thread> threads;
	for (int i = 0; i < kThreads; i++)
		threads.emplace_back ([&, i] () {
			for (int round = 0; round < rounds; round++) {
				sync.arrive_and_wait ();
				body (i, round);
				sync.arrive_and_wait ();
			}
		});
	for (int round = 0; round < rounds; round++) {
		setup (round);
		sync.arrive_and_wait ();
		sync.arrive_and_wait ();
		check (round);
	}
	for (auto &thread : threads)
		thread.join ();
}

class StrongRefThread : public ::testing::Test {
protected:
	void SetUp () override {
		Impl::made = 0;
		Impl::destroyed = 0;
	}
	void TearDown () override {
		EXPECT_EQ (Impl::made.load (), Impl::destroyed.load ());
	}
};

// Made as the implementation, handed out as the interface, copied and let go
// of from many threads at once: destroyed exactly once.
TEST_F (StrongRefThread, FactoryPatternSharedAcrossThreads) {
	for (int round = 0; round < 20; round++) {
		StrongRef<Abstract> service = make_service (round);
		std::atomic<long> bad {0};
		run_threads (kThreads, [&] (int index) {
			std::vector<StrongRef<Abstract>> kept;
			for (int i = 0; i < 300; i++) {
				StrongRef<Abstract> copy (service);
				if (copy.to ().check () != kAlive || copy.downcast<Impl> ().mSerial != round)
					bad++;
				WeakRef weak (copy);
				kept.push_back (StrongRef<Abstract> (weak));
				if ((i + index) % 7 == 0)
					kept.clear ();
			}
		});
		EXPECT_EQ (bad.load (), 0);
		EXPECT_EQ (Impl::destroyed.load (), round);
	}
}

// The last handles go on several threads at the same moment.
TEST_F (StrongRefThread, LastReleaseRacesAcrossThreads) {
	std::vector<StrongRef<Abstract>> handles (kThreads);
	run_rounds (
		200,
		[&] (int round) {
			const StrongRef<Abstract> service = make_service (round);
			for (auto &handle : handles)
				handle = service;
		},
		[&] (int index, int) { handles[std::size_t (index)] = StrongRef<Abstract> (); },
		[&] (int round) { EXPECT_EQ (Impl::destroyed.load (), round + 1); });
}

// One thread replaces and clears a handle while others copy from it: every
// copy is empty or a living object, and the old objects are destroyed once.
TEST_F (StrongRefThread, OwnerReplacesWhileOthersCopy) {
	StrongRef<Abstract> shared = make_service (0);
	std::atomic<int> copiers {kThreads - 1};
	std::atomic<long> bad {0};
	long replaced = 0;
	std::thread owner ([&] () {
		for (long i = 1; copiers.load () > 0 || i <= 50; i++) {
			if (i % 5 == 0)
				shared = StrongRef<Abstract> ();
			else if (i % 5 == 1)
				shared = StrongRef<Impl>::make (i).recast<Abstract> ();
			else
				shared = make_service (i);
			replaced = i;
		}
	});
	run_threads (kThreads - 1, [&] (int index) {
		for (int i = 0; i < 1000; i++) {
			const StrongRef<Abstract> copy (shared);
			if (copy.exist () && copy.to ().check () != kAlive)
				bad++;
			WeakRef weak;
			if (index % 2 == 0) {
				weak = WeakRef (shared);
			} else {
				const StrongRef<Kelo::Interface> base = shared.recast<Kelo::Interface> ();
				if (base.exist () && dynamic_cast<const Abstract &> (base.to ()).check () != kAlive)
					bad++;
				weak = WeakRef (copy);
			}
			const StrongRef<Abstract> promoted (weak);
			if (promoted.exist () && promoted.to ().check () != kAlive)
				bad++;
		}
		copiers--;
	});
	owner.join ();
	EXPECT_EQ (bad.load (), 0);
	EXPECT_GE (replaced, 50);
	shared = StrongRef<Abstract> ();
}

// Weak handles are promoted while the last strong one goes: a promotion either
// keeps the object alive or finds it dead, never brings it back.
TEST_F (StrongRefThread, PromotionNeverRevives) {
	StrongRef<Abstract> last;
	WeakRef weak;
	std::atomic<long> bad {0};
	run_rounds (
		300,
		[&] (int round) {
			last = make_service (round);
			weak = WeakRef (last);
		},
		[&] (int index, int) {
			if (index == 0) {
				last = StrongRef<Abstract> ();
				return;
			}
			bool dead = false;
			for (int i = 0; i < 20; i++) {
				const StrongRef<Abstract> promoted (weak);
				if (promoted.exist ()) {
					if (dead || promoted.to ().check () != kAlive)
						bad++;
				} else {
					dead = true;
				}
			}
		},
		[&] (int round) {
			EXPECT_EQ (Impl::destroyed.load (), round + 1);
		});
	EXPECT_EQ (bad.load (), 0);
}

} // namespace
