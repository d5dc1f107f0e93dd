#!/usr/bin/perl
# Register-style names (r1x, r2x, rax, rbx, ...) are the names the checks'
# texts quote. Such a name may only hold a value on its way to a check: every
# use of it must be followed, within its own block, by a check (dynamic_assert
# or one of its variants) that names it. Comments and literals do not count.
#   scripts/check_names.pl [FILE...]   (default: the module's sources)
# Prints one line per offending use and exits 1 if there is any.
use strict;
use warnings;

my $register = qr/\b(?:r[0-9]+x|r[abcd]x|r[sd]i|r[sb]p)\b/;

# The source with comments and the contents of literals turned into spaces,
# newlines kept. Names and numbers are tokens of their own, so an R ending a
# name starts no raw string and 1'000 holds no character literal.
sub code_of {
	my ($text) = @_;
	$text =~ s{
		  (?: u8 | [uUL] )? R " ([^()\\\s]{0,16}) \( .*? \) \1 "
		| [A-Za-z_]\w*
		| \.?[0-9] (?: [eEpP][+-] | [\w.'] )*
		| " (?: \\. | [^"\\\n] )* "
		| ' (?: \\. | [^'\\\n] )* '
		| // [^\n]*
		| /\* .*? \*/
	}{
		my $token = $&;
		$token =~ /^[\w.]/ && $token !~ /^(?:u8|[uUL])?R"/ ? $token : $token =~ s/[^\n]/ /gr;
	}gsex;
	return $text;
}

# The argument list of every check, as [start, end) offsets.
sub checks_of {
	my ($code) = @_;
	my @checks;
	while ($code =~ /\bdynamic_assert\w*\s*\(/g) {
		my $start = pos ($code);
		my $open = 1;
		while ($open > 0 && $code =~ /[()]/g) {
			$open += $& eq '(' ? 1 : -1;
		}
		push @checks, [$start, $open > 0 ? length ($code) : pos ($code)];
		pos ($code) = $start;
	}
	return @checks;
}

# Where the block holding offset closes (the end of the code at the outermost
# level); braces holds the offsets of the code's braces.
sub block_end {
	my ($code, $braces, $offset) = @_;
	my $depth = 0;
	for my $at (grep { $_ > $offset } @$braces) {
		$depth += substr ($code, $at, 1) eq '{' ? 1 : -1;
		return $at if $depth < 0;
	}
	return length ($code);
}

my @files = @ARGV;
if (!@files) {
	@files = grep { m{\.(cpp|hpp)$} } split /\n/, `git ls-files dependencies Ardan_Common Ardan_Reconstruction Ardan_Runtime tools bench fuzz`;
	die "check_names: no sources found (run it in the repository)\n" if !@files;
}
my $bad = 0;
for my $file (@files) {
	open my $in, '<', $file or die "$file: $!\n";
	my $code = code_of (do { local $/; <$in> });
	close $in;
	my @checks = checks_of ($code);
	my @braces;
	push @braces, $-[0] while $code =~ /[{}]/g;
	while ($code =~ /$register/g) {
		my ($name, $offset) = ($&, $-[0]);
		# Checked: the use lies in a check, or a check naming it starts
		# before the use's block closes.
		my $limit = block_end ($code, \@braces, $offset);
		next if grep { $_->[1] > $offset && $_->[0] < $limit && substr ($code, $_->[0], $_->[1] - $_->[0]) =~ /\b\Q$name\E\b/ } @checks;
		my $line = 1 + (substr ($code, 0, $offset) =~ tr/\n//);
		print "$file:$line: $name is used after the last check that names it; name the value for what it holds\n";
		$bad++;
	}
}
exit ($bad ? 1 : 0);
