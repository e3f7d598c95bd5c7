#!/usr/bin/perl
# Reads log lines (one a line, variable parts written as <placeholders>) on
# standard input and prints each one that the program's source cannot write:
# every text between placeholders must be made of the source's own string
# literals (adjacent literals joined, as the compiler joins them), each of at
# least 3 characters, and the line must hold one of at least 8.
#   log-lines.pl SOURCE_FOLDER < lines
use strict;
use warnings;
use File::Find;

my %literals;
find(sub {
    return unless /\.(cpp|h)$/;
    open(my $f, '<', $_) or die "$File::Find::name: $!";
    local $/;
    my $code = <$f>;
    close $f;
    while ($code =~ /((?:"(?:\\.|[^"\\\n])*"\s*)+)/g) {
        my $run = $1;
        my $text = '';
        while ($run =~ /"((?:\\.|[^"\\\n])*)"/g) {
            my $part = $1;
            $part =~ s/\\n/\n/g;
            $part =~ s/\\(.)/$1/g;
            $text .= $part;
        }
        $literals{$text} = 1 if length($text) >= 3;
    }
}, shift @ARGV);
my @corpus = sort { length($b) <=> length($a) } keys %literals;

# The longest literal that the text at pos begins with.
sub longest_at {
    my ($piece, $pos) = @_;
    for my $literal (@corpus) {
        return $literal if substr($piece, $pos, length $literal) eq $literal;
    }
    return undef;
}

my $bad = 0;
while (my $line = <STDIN>) {
    chomp $line;
    next if $line eq '';
    my ($covered, $longest) = (1, 0);
    for my $piece (split /<[^>]*>/, $line) {
        my $pos = 0;
        while ($pos < length $piece) {
            my $rest = length($piece) - $pos;
            my $literal = longest_at($piece, $pos);
            if (!defined $literal) {
                # A short tail such as ": " or ")" between two values.
                last if $rest < 3;
                $covered = 0;
                last;
            }
            $longest = length $literal if length $literal > $longest;
            $pos += length $literal;
        }
    }
    if (!$covered || $longest < 8) {
        print "$line\n";
        $bad = 1;
    }
}
exit $bad;
